// The applet writer and the applet directives of the assembler text.
#include "ksasm/ksapplet.h"

#include "core/applet/applet.h"
#include "core/applet/applet_reader.h"
#include "core/applet/declarations.h"
#include "core/appletinfo.h"
#include "core/files/packed.h"
#include "core/files/vfile.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace ksasm {

// ---- ByteWriter ----

ByteWriter &ByteWriter::U8(uint32_t v) {
    // Only the low eight bits of v are kept, so the wider writers can pass shifted values without
    // masking them first.
    data.push_back(uint8_t(v));
    return *this;
}

// The high byte goes first: 0x1234 is stored as 12 34. U32 keeps the same order, so the output
// does not depend on the byte order of the host.
ByteWriter &ByteWriter::U16(uint32_t v) { return U8(v >> 8).U8(v); }

ByteWriter &ByteWriter::U32(uint32_t v) { return U8(v >> 24).U8(v >> 16).U8(v >> 8).U8(v); }

// Copies the bit pattern into an integer and shifts it out from the top byte down, which gives
// big-endian output on any host: 1.0 becomes 3F F0 followed by six zero bytes.
ByteWriter &ByteWriter::Double(double v) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    for (int shift = 56; shift >= 0; shift -= 8) U8(uint32_t(bits >> shift));
    return *this;
}

ByteWriter &ByteWriter::Raw(const void *p, size_t n) {
    // An empty vector or string may hand in a null pointer, which memcpy must not get even for
    // zero bytes.
    if (n == 0) return *this;
    const size_t at = data.size();
    data.resize(at + n);
    std::memcpy(data.data() + at, p, n);
    return *this;
}

// No length is written: the zero byte alone marks the end, so text must not contain one itself.
ByteWriter &ByteWriter::String(const std::string &text) { return Raw(text.data(), text.size()).U8(0); }

// The closing zero goes through the same scrambling as the characters, so a reader has to
// unscramble a byte before it can test for the end.
ByteWriter &ByteWriter::ScrambledString(const std::string &text) {
    for (char c : text) U8(ScrambleIncludeByte(uint8_t(c)));
    return U8(ScrambleIncludeByte(0));
}

// A 16-bit byte count replaces the closing zero, so the text may contain zero bytes but must stay
// within 65535 bytes.
ByteWriter &ByteWriter::Text16(const std::string &text) {
    return U16(uint32_t(text.size())).Raw(text.data(), text.size());
}

// ---- AppletWriter ----

AppletWriter::AppletWriter() { out_.Raw("KSA", 4); }

// Besides writing the section this remembers the version, and Options and Declarations look at
// major_ to choose their layout. It therefore has to be called before them.
AppletWriter &AppletWriter::Version(uint8_t major, uint8_t minor) {
    major_ = major;
    minor_ = minor;
    out_.U8(APPSEC_VERSION).U8(major).U8(minor);
    return *this;
}

AppletWriter &AppletWriter::OptionWord(uint32_t word) {
    out_.U8(APPSEC_OPTIONWORD).U32(word);
    return *this;
}

// The arguments a, b and c reach the output only from major version 6 on; below that the section
// ends after the word.
AppletWriter &AppletWriter::Options(uint32_t word, uint32_t a, uint32_t b, uint8_t c) {
    out_.U8(APPSEC_OPTIONS).U32(word);
    if (major_ >= 6) out_.U32(a).U32(b).U8(c);
    return *this;
}

AppletWriter &AppletWriter::Text(int tag, const std::string &text) {
    out_.U8(uint32_t(tag)).String(text);
    return *this;
}

AppletWriter &AppletWriter::Encoding(bool utf8) {
    out_.U8(APPSEC_ENCODING).U8(utf8 ? 1 : 0);
    return *this;
}

// Wraps the bytes in a skip section and returns where they begin, counted from the start of the
// output, so that other sections can refer to them by offset. On a new writer the signature takes
// 4 bytes, the tag 1 and the length 4, so the first call returns 9.
uint32_t AppletWriter::AddData(const std::vector<uint8_t> &bytes) {
    out_.U8(APPSEC_SKIP).U32(uint32_t(bytes.size()));
    uint32_t position = uint32_t(out_.data.size());
    out_.Raw(bytes);
    return position;
}

AppletWriter &AppletWriter::Labels(const std::vector<std::pair<std::string, uint32_t>> &labels) {
    out_.U8(APPSEC_LABELS).U32(uint32_t(labels.size()));
    for (const auto &[name, value] : labels) out_.U32(value).String(name);
    return *this;
}

// The list carries no count. An entry begins with its name, so the single zero byte at the end
// reads as an empty name and closes the list; a constant with an empty name would close it early.
AppletWriter &AppletWriter::Constants(const std::vector<AppletConstant> &constants) {
    out_.U8(APPSEC_CONSTANTS);
    for (const AppletConstant &c : constants) {
        out_.String(c.name).U8(c.isstring ? 1 : 0);
        if (c.isstring)
            out_.String(c.text);
        else
            out_.Double(c.number);
    }
    out_.U8(0);
    return *this;
}

// The word after a name is either the size of the data that follows or one of two marker values. A
// file kept elsewhere has its length and offset after the marker, a dropped one has nothing more.
AppletWriter &AppletWriter::LinkedFiles(const std::vector<AppletLinkedFile> &files) {
    out_.U8(APPSEC_LINKEDFILES).U32(uint32_t(files.size())).U32(0);
    for (const AppletLinkedFile &f : files) {
        out_.String(f.name);
        switch (f.kind) {
        case AppletLinkedFile::Embedded: out_.U32(uint32_t(f.data.size())).Raw(f.data); break;
        case AppletLinkedFile::Elsewhere: out_.U32(KS_LINKED_ELSEWHERE).U32(f.length).U32(f.offset); break;
        case AppletLinkedFile::Dropped: out_.U32(KS_LINKED_DROPPED); break;
        }
    }
    return *this;
}

// The form selects both the tag and the layout: A stores the include name only, B adds the source,
// and C stores both scrambled. Pass one of these three letters: another one would get the tag of C
// with the strings of A.
AppletWriter &AppletWriter::Includes(char form, const std::vector<AppletInclude> &entries) {
    int tag = form == 'A' ? APPSEC_INCLUDES_A : form == 'B' ? APPSEC_INCLUDES_B : APPSEC_INCLUDES_C;
    out_.U8(uint32_t(tag)).U32(uint32_t(entries.size()));
    for (const AppletInclude &e : entries) {
        out_.U32(e.firstline).U32(e.lastline).U32(e.linebase);
        if (form == 'C') {
            out_.ScrambledString(e.include).ScrambledString(e.source);
        } else {
            out_.String(e.include);
            if (form == 'B') out_.String(e.source);
        }
    }
    return *this;
}

// The fixed fields are followed by the loader and adapter texts from major version 6 on, then by
// the payload. No length is written before the payload, so its own layout must tell a reader where
// it ends.
AppletWriter &AppletWriter::Declarations(const std::vector<AppletDeclaration> &declarations) {
    out_.U8(APPSEC_DECLARATIONS).U32(uint32_t(declarations.size()));
    for (const AppletDeclaration &d : declarations) {
        out_.U8(d.kind).I32(d.id).U32(d.nameoffset).U32(d.namelength).U32(d.dataoffset).U32(d.datalength);
        out_.I32(d.value).U32(d.flags).I32(d.line);
        if (major_ >= 6) out_.Text16(d.loader).Text16(d.adapter);
        out_.Raw(d.payload);
    }
    return *this;
}

// Writes the payload as it is, without a length, so the caller must supply exactly the bytes that
// the tag calls for. The mask turns tag -1 into the byte 0xFF.
AppletWriter &AppletWriter::Section(int tag, const std::vector<uint8_t> &payload) {
    out_.U8(uint32_t(tag) & 0xFF).Raw(payload);
    return *this;
}

// Setting hasProgram_ changes how the output ends: the closing 0xFF is left out and the icons may
// follow. Sections added after this call would land behind the program.
AppletWriter &AppletWriter::Program(const std::vector<uint8_t> &chunk) {
    out_.U8(APPSEC_PROGRAM).U32(uint32_t(chunk.size())).Raw(chunk);
    hasProgram_ = true;
    return *this;
}

// Nothing is written yet. The icons are kept aside because they belong behind the sections, and
// Plain and WriteFile add them only when there is a program.
AppletWriter &AppletWriter::Icons(const std::vector<AppletIcon> &icons) {
    icons_ = icons;
    return *this;
}

// Builds the payload of a display declaration field by field. The format grew with the versions,
// so the blocks below add up in order: version 5.2 gets the fill style, the default gradient and
// the empty text, but not the orientation or what comes after it. The order and width of the
// fields are the format; a field left out would shift those behind it.
std::vector<uint8_t> DisplayDeclarationPayload(uint8_t major, uint8_t minor, int32_t width, int32_t height,
                                               const std::string &title, uint32_t styleflags) {
    // The minor number counts only when the major numbers are equal, so 5.0 is later than 4.7
    // although 0 is less than 7.
    auto since = [&](int ma, int mi) { return major > ma || (major == ma && minor >= mi); };
    ByteWriter b;
    // bgpic, x, y, width, height, colour, style, an unused word, scale width and height
    b.I32(0).I32(KS_CENTER).I32(KS_CENTER).I32(width).I32(height).U32(0).U32(styleflags).U32(0).I32(0).I32(0);
    b.U32(0).U32(0).Text16(title); // no drag or size regions
    // fill style 1 (colour), gradient end colour, angle, texture brush and its position
    if (since(4, 7)) b.U8(1).U32(0).U16(0).I32(0).I32(0).I32(0);
    // the default gradient: style 2, centre 0.5/0.5, balance 0.5, no border, no stops
    if (since(5, 0)) b.U8(2).I32(500000).I32(500000).I32(500000).I32(0).U8(0);
    if (since(5, 2)) b.Text16("");
    if (since(5, 3)) b.U8(0); // orientation
    // monitor, no menu, windowed, no desktop, no screen size or depth, title bar, no backfill
    if (since(6, 0))
        b.U8(0).U8(0).I32(-1).U8(1).U8(0).I16(0).I16(0).U8(0).U8(0).U8(0).Text16("").Text16("").Text16("");
    if (since(8, 0)) b.Text16("").U32(0x10000).U32(0); // scale factor 1.0, no more flags
    if (since(9, 0)) b.U8(0).I32(0).I32(0);            // immersive mode, palette, fill pen
    return b.data;
}

std::vector<uint8_t> IconBlock(const std::vector<AppletIcon> &icons) {
    ByteWriter b;
    // Three header bytes come before the icons, which have no count of their own.
    b.U8('I').U8(0).U8(0);
    for (const AppletIcon &icon : icons)
        b.U16(icon.width).U16(icon.height).U8(icon.flags).U32(uint32_t(icon.data.size())).Raw(icon.data);
    // A zero stands where the next icon's width would be and ends the list, so a real icon must
    // not have width 0.
    b.U16(0);
    return b.data;
}

std::vector<uint8_t> AppletWriter::IconBlock() const {
    // Without icons the result is empty, not a block with a header and no entries, so appending it
    // changes nothing.
    return icons_.empty() ? std::vector<uint8_t>() : ksasm::IconBlock(icons_);
}

std::vector<uint8_t> AppletWriter::Plain() const {
    std::vector<uint8_t> bytes = out_.data;
    // A program section ends the applet by itself; without one, the byte 0xFF marks the end of the
    // sections.
    if (!hasProgram_) bytes.push_back(0xFF);
    if (hasProgram_) {
        std::vector<uint8_t> icons = IconBlock();
        bytes.insert(bytes.end(), icons.begin(), icons.end());
    }
    return bytes;
}

// Writes the applet either as plain bytes or through the packer. On failure *error gets a message
// and a partly written file may remain at path; on success *error is left as it was.
bool AppletWriter::WriteFile(const std::string &path, bool packed, std::string *error) const {
    if (!packed) {
        std::vector<uint8_t> bytes = Plain();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        // Closing flushes the stream, so the test below also sees a write that fails only at that
        // point, as on a full disk. A failed open shows up there as well.
        out.close();
        if (!out) *error = "cannot write " + path;
        return bool(out);
    }
    // Only the sections are packed. The icons are held back, to be appended uncompressed behind
    // the packed data.
    std::vector<uint8_t> sections = out_.data;
    if (!hasProgram_) sections.push_back(0xFF);
    memorynameinfo source;
    // The packer takes its source as a file name. This builds a name that refers to the memory
    // block, so sections must stay alive and unchanged until the call has returned.
    MakeMemoryName(&source, sections.data(), uint32_t(sections.size()));
    if (CompressPackedFile(PACKTAG_APPLET, reinterpret_cast<const char *>(&source), path.c_str(), nullptr,
                           nullptr)) {
        *error = "cannot write " + path;
        return false;
    }
    if (hasProgram_ && !icons_.empty()) {
        std::vector<uint8_t> icons = IconBlock();
        // Append mode keeps the packed data just written; the icon block follows directly behind
        // it.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char *>(icons.data()), std::streamsize(icons.size()));
        out.close();
        if (!out) {
            *error = "cannot write " + path;
            return false;
        }
    }
    return true;
}

// ---- The assembler's applet directives ----

namespace {

// isString records that the token was quoted, which tells the string "5" from the number 5 after
// the quotes are gone.
struct Token {
    std::string text;
    bool isString = false;
};

// Splits one line into words and quoted strings, up to a semicolon outside quotes. Commas count as
// blanks, so ".label main, 12 ; x" gives .label, main and 12, and doubled commas add no empty
// token. When it fails, the tokens found so far stay in the list.
bool Tokenize(std::string_view line, std::vector<Token> *tokens, std::string *message) {
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ';') break;
        if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
            i++;
            continue;
        }
        Token t;
        // A quoted string always makes a token, even an empty one, and may contain blanks, commas
        // and semicolons.
        if (c == '"') {
            t.isString = true;
            for (i++;; i++) {
                if (i >= line.size()) {
                    *message = "unterminated string";
                    return false;
                }
                if (line[i] == '"') {
                    i++;
                    break;
                }
                // \n and \t become control characters; another escaped character stands for
                // itself, which is how a quote or a backslash gets into a string. A backslash at
                // the very end of the line is taken literally, and the string is then reported as
                // unterminated.
                if (line[i] == '\\' && i + 1 < line.size()) {
                    char e = line[++i];
                    t.text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else {
                    t.text += line[i];
                }
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != ',' && line[i] != ';')
                t.text += line[i++];
        }
        tokens->push_back(std::move(t));
    }
    return true;
}

// Accepts hexadecimal after 0x and otherwise whatever strtod reads, so 0x10 is 16 and 1e3 is 1000.
// A bare "0x" is too short for the first case; strtod stops after its zero and the token is
// refused.
bool Number(const Token &t, double *out) {
    if (t.isString || t.text.empty()) return false;
    char *end = nullptr;
    *out = t.text.size() > 2 && t.text[0] == '0' && (t.text[1] == 'x' || t.text[1] == 'X')
               ? double(strtoull(t.text.c_str(), &end, 16))
               : strtod(t.text.c_str(), &end);
    // The conversion must use up the whole token, otherwise "12a" would pass as 12.
    return end == t.text.c_str() + t.text.size();
}

// Takes whole numbers from lo to hi, both included, in any notation that Number reads: 1e3 passes
// as 1000, 2.5 is refused. The range test is written as a negation so that a NaN fails it too.
// *out changes only on success.
bool Integer(const Token &t, int64_t lo, int64_t hi, int64_t *out) {
    double d;
    // The range is checked before the conversion, which is undefined for values out of range.
    if (!Number(t, &d) || !(d >= double(lo) && d <= double(hi)) || d != std::trunc(d)) return false;
    *out = int64_t(d);
    return true;
}

// Turns pairs of digits into bytes, "0aFF" into 0A FF. Empty text is valid and gives no bytes.
// Bytes before a bad pair have already been appended when it returns false.
bool Hex(const std::string &text, std::vector<uint8_t> *out) {
    if (text.size() % 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned v;
        // sscanf alone is too lenient: %2x also accepts a blank or a sign in front of a digit,
        // such as "+5", so both characters are checked as well.
        if (sscanf(text.substr(i, 2).c_str(), "%2x", &v) != 1 || !isxdigit(uint8_t(text[i])) ||
            !isxdigit(uint8_t(text[i + 1])))
            return false;
        out->push_back(uint8_t(v));
    }
    return true;
}

// Both IsAppletDirective and AppletDirective walk this table, so a further plain text directive
// needs only a new row.
const struct {
    const char *name;
    int tag;
} kTextDirectives[] = {
    {".title", APPSEC_TITLE},   {".versiontext", APPSEC_VERSIONTEXT}, {".copyright", APPSEC_COPYRIGHT},
    {".author", APPSEC_AUTHOR}, {".description", APPSEC_DESCRIPTION}, {".identifier", APPSEC_IDENTIFIER},
};

// Decides which lines ParseApplet takes out of the function text. A name listed here needs a
// branch in AppletDirective too, otherwise its line fails with an empty message.
bool IsAppletDirective(const std::string &name) {
    static const char *const names[] = {
        ".applet", ".packed",  ".version",      ".encoding", ".optionword", ".label",        ".constant",
        ".file",   ".display", ".displaytitle", ".section",  ".include",    ".displayhidden"};
    for (const char *n : names)
        if (name == n) return true;
    for (const auto &d : kTextDirectives)
        if (name == d.name) return true;
    return false;
}

// One applet directive; false with a message when it is malformed.
bool AppletDirective(const std::vector<Token> &t, AppletDescription *desc, std::string *message) {
    const std::string &name = t[0].text;
    // The directive's own name is t[0], so n counts the operands and they start at t[1].
    size_t n = t.size() - 1;
    auto want = [&](size_t count) {
        if (n == count) return true;
        *message = name + " takes " + std::to_string(count) + " operand" + (count == 1 ? "" : "s");
        return false;
    };
    int64_t v = 0, w = 0;
    // The assignment is the second half of the condition: it runs only when the operand count is
    // right, and its value true is the result.
    if (name == ".applet") return want(0) && (desc->applet = true);
    if (name == ".packed") return want(0) && (desc->applet = desc->packed = true);
    if (name == ".version") {
        if (!want(2)) return false;
        if (!Integer(t[1], 0, 255, &v) || !Integer(t[2], 0, 255, &w))
            return (*message = "bad version"), false;
        desc->hasVersion = true;
        desc->major = uint8_t(v);
        desc->minor = uint8_t(w);
        return true;
    }
    for (const auto &d : kTextDirectives) {
        if (name != d.name) continue;
        if (!want(1)) return false;
        if (!t[1].isString) return (*message = name + " needs a string"), false;
        // Texts, labels, constants, files, includes and raw sections pile up in the order of the
        // lines, duplicates included. Single settings such as the version or the display size are
        // overwritten by a later line.
        desc->texts.emplace_back(d.tag, t[1].text);
        return true;
    }
    if (name == ".encoding") {
        if (!want(1)) return false;
        if (t[1].text != "utf8" && t[1].text != "iso8859_1")
            return (*message = "encoding is utf8 or iso8859_1"), false;
        desc->hasEncoding = true;
        desc->utf8 = t[1].text == "utf8";
        return true;
    }
    if (name == ".optionword") {
        if (!want(1)) return false;
        if (!Integer(t[1], 0, UINT32_MAX, &v)) return (*message = "bad option word"), false;
        desc->hasOptionWord = true;
        desc->optionword = uint32_t(v);
        return true;
    }
    if (name == ".label") {
        if (!want(2)) return false;
        if (t[1].isString || !Integer(t[2], 0, UINT32_MAX, &v)) return (*message = "bad label"), false;
        desc->labels.emplace_back(t[1].text, uint32_t(v));
        return true;
    }
    if (name == ".constant") {
        if (!want(2)) return false;
        AppletConstant c;
        c.name = t[1].text;
        // The quotes decide the type: "5" makes a string constant, 5 a number.
        c.isstring = t[2].isString;
        if (c.isstring)
            c.text = t[2].text;
        else if (!Number(t[2], &c.number))
            return (*message = "a constant is a number or a string"), false;
        desc->constants.push_back(c);
        return true;
    }
    if (name == ".file") {
        if (!want(2)) return false;
        if (!t[1].isString || !t[2].isString) return (*message = ".file needs a name and a path"), false;
        // Only the name and path are noted here; BuildApplet reads the file, so a missing one is
        // not reported while parsing.
        desc->files.emplace_back(t[1].text, t[2].text);
        return true;
    }
    if (name == ".display") {
        if (!want(2)) return false;
        // The limits are those of the 16-bit fields that the display size section uses. Negative
        // sizes are accepted.
        if (!Integer(t[1], INT16_MIN, INT16_MAX, &v) || !Integer(t[2], INT16_MIN, INT16_MAX, &w))
            return (*message = "bad display size"), false;
        desc->hasDisplaySize = true;
        desc->width = int32_t(v);
        desc->height = int32_t(w);
        return true;
    }
    if (name == ".displaytitle") {
        if (!want(1)) return false;
        if (!t[1].isString) return (*message = ".displaytitle needs a string"), false;
        desc->hasDisplayTitle = true;
        desc->displaytitle = t[1].text;
        return true;
    }
    if (name == ".displayhidden") return want(0) && (desc->displayHidden = true);
    if (name == ".include") {
        if (n != 4 && n != 5) return (*message = ".include takes three lines, a name and a source"), false;
        int64_t base = 0;
        if (!Integer(t[1], 0, UINT32_MAX, &v) || !Integer(t[2], 0, UINT32_MAX, &w) ||
            !Integer(t[3], 0, UINT32_MAX, &base) || !t[4].isString || (n == 5 && !t[5].isString))
            return (*message = "bad include"), false;
        AppletInclude e;
        e.firstline = uint32_t(v);
        e.lastline = uint32_t(w);
        e.linebase = uint32_t(base);
        e.include = t[4].text;
        if (n == 5) e.source = t[5].text;
        desc->includes.push_back(e);
        return true;
    }
    if (name == ".section") {
        if (n != 1 && n != 2) return (*message = ".section takes a tag and hexadecimal bytes"), false;
        std::vector<uint8_t> payload;
        // Tag -1 is allowed as a way to write the byte 0xFF, see AppletWriter::Section. The bytes
        // may be left out, which gives a section of a tag alone.
        if (!Integer(t[1], -1, APPSEC_LAST, &v) || (n == 2 && !Hex(t[2].text, &payload)))
            return (*message = "bad section"), false;
        desc->sections.emplace_back(int(v), payload);
        return true;
    }
    return false;
}

// Reads the bytes unchanged through stream buffer iterators, which do not skip white space as
// formatted reading would. An empty file counts as success.
bool ReadHostFile(const std::string &path, std::vector<uint8_t> *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

// Splits the text in two: applet directives outside functions fill desc, the remaining lines go on
// to Parse. Both results are reset first, so nothing from an earlier call survives. A bad
// directive or an unterminated string stops at once with its line number.
bool ParseApplet(std::string_view text, Function *main, AppletDescription *desc, Error *error) {
    *desc = AppletDescription{};
    *error = Error{};
    std::string rest;
    int depth = 0, line = 0;
    size_t pos = 0;
    // The comparison includes the end of the text, so empty text still yields one line, and text
    // that ends in a newline yields an empty last one.
    while (pos <= text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view l = text.substr(pos, eol - pos);
        pos = eol + 1;
        line++;
        std::vector<Token> tokens;
        std::string message;
        if (!Tokenize(l, &tokens, &message)) {
            error->line = line;
            error->message = message;
            return false;
        }
        // Inside a function the same words are left alone and passed on, so directives count only
        // at depth 0. A quoted first token is never a directive.
        bool directive =
            depth == 0 && !tokens.empty() && !tokens[0].isString && IsAppletDirective(tokens[0].text);
        if (directive) {
            if (!AppletDirective(tokens, desc, &message)) {
                error->line = line;
                error->message = message;
                return false;
            }
            rest += '\n'; // keeps the line numbers of the function text
            continue;
        }
        if (!tokens.empty() && !tokens[0].isString) {
            if (tokens[0].text == ".function") depth++;
            // A stray .end must not take the depth below zero, since directives after it would
            // then no longer be recognised. The line itself still goes to Parse.
            if (tokens[0].text == ".end" && depth > 0) depth--;
        }
        // The original line is copied, not its tokens, so Parse sees quotes, escapes and comments
        // as they were written.
        rest.append(l.data(), l.size());
        rest += '\n';
    }
    return Parse(rest, main, error);
}

// Writes the description as sections around the compiled chunk. The order matters: the version
// comes first because Declarations depends on it, and the program last. It fails only when a
// linked file cannot be read; then error gets a message without a line, and *w is left partly
// filled.
bool BuildApplet(const AppletDescription &desc, const std::vector<uint8_t> &chunk, const std::string &folder,
                 AppletWriter *w, Error *error) {
    *w = AppletWriter();
    w->Version(desc.major, desc.minor);
    if (desc.hasOptionWord) w->OptionWord(desc.optionword);
    for (const auto &[tag, text] : desc.texts) w->Text(tag, text);
    if (desc.hasEncoding) w->Encoding(desc.utf8);
    if (!desc.labels.empty()) w->Labels(desc.labels);
    if (!desc.constants.empty()) w->Constants(desc.constants);
    if (!desc.files.empty()) {
        std::vector<AppletLinkedFile> files;
        for (const auto &[name, path] : desc.files) {
            AppletLinkedFile f;
            f.name = name;
            // A path that starts with a slash is used as it is; others are taken relative to
            // folder.
            std::string full = !path.empty() && path[0] == '/' ? path : folder + "/" + path;
            if (!ReadHostFile(full, &f.data)) {
                error->message = "cannot read " + full;
                return false;
            }
            files.push_back(std::move(f));
        }
        w->LinkedFiles(files);
    }
    if (desc.displayHidden) {
        // The size and title go into the declaration: display sections would only reach a display
        // that no declaration made.
        AppletDeclaration display;
        display.kind = DECL_DISPLAY;
        display.id = 1;
        // A hidden display needs a full declaration even when the text gives no size or title,
        // hence the defaults of 640 by 480 and an empty title.
        display.payload = DisplayDeclarationPayload(
            desc.major, desc.minor, desc.hasDisplaySize ? desc.width : 640,
            desc.hasDisplaySize ? desc.height : 480, desc.hasDisplayTitle ? desc.displaytitle : "",
            DSSTYLE_ACTIVE | DSSTYLE_HIDDEN);
        w->Declarations({display});
    } else {
        if (desc.hasDisplayTitle)
            w->Section(APPSEC_DISPLAYTITLE, ByteWriter().Text16(desc.displaytitle).data);
        if (desc.hasDisplaySize)
            w->Section(APPSEC_DISPLAYSIZE, ByteWriter().I16(desc.width).I16(desc.height).data);
    }
    // Form B keeps the source name next to the include name, both unscrambled.
    if (!desc.includes.empty()) w->Includes('B', desc.includes);
    // Raw sections come after the generated ones but still ahead of the program, in the order they
    // were given.
    for (const auto &[tag, payload] : desc.sections) w->Section(tag, payload);
    w->Program(chunk);
    return true;
}

} // namespace ksasm
