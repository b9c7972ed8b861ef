// The JSON serializer. Writing: the root and every table become an object when their keys are not
// the plain array 0, 1, 2, ... or when they hold a binary string or a function (whose keys get the
// suffixes " b" and " f" and whose values are base64 text), else an array; one element per line,
// indented by TABs. Reading: any such document, keys of digits only becoming numbers and other
// keys lower case; true is 1, false and null are 0.
#include "services/dos/json.h"
#include "services/dos/base64.h"
#include "services/dos/dosio.h"
#include "text/charset.h"
#include "vm/vm_number.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {
// Converts tables to and from JSON text one item at a time. A jsonstreaminfo made by
// InitSerializer serves one direction: its stack holds a node per open bracket, and SerializeItem
// or DeserializeItem handles one event per call, an item of kind table opening a nested table when
// its length is nonzero and closing it when it is 0. Output goes through Put, which converts the
// encoding and remembers failure; input comes through NextByte with one byte of pushback.
// FreeSerializer must end each run, because the writer's last brackets are written there.
constexpr size_t kInputBlock = 16384;
// Limits a string key without its suffix, so a written key can reach 130 bytes.
constexpr size_t kKeyMax = 128;
constexpr size_t kNumberRunMax = 255;
constexpr size_t kDepthMax = 200; // deeper documents are refused: the reader's caller recurses

// One open table. Both directions use the same node, but pending matters only to the writer and
// index only to the reader.
struct jsonnodeinfo {
    char kind;          // '{' or '['
    bool first = true;  // no element written or read yet
    bool pending;       // written: the table began but its bracket waits for its first item
    uint32_t index = 0; // the next array key
};

// The state of one run: either read or write is set and the other is NULL. While reading, returned
// items point into key, value and number, so they hold only until the next call of
// DeserializeItem.
struct jsonstreaminfo {
    serialreadfunc read;
    serialwritefunc write;
    void *handle;
    int inencoding, outencoding;
    std::vector<jsonnodeinfo> stack;
    bool rootdone = false; // reading: the root's closing bracket has been read
    bool failed = false;   // writing: nothing more is written
    // Reading.
    std::unique_ptr<char[]> input;
    size_t inputpos = 0, inputcount = 0;
    // The byte that NextByte delivers again, or -1 for none. There is room for one byte, so it
    // must be taken before another is pushed back.
    int pushback = -1;
    // Stays set once read has delivered nothing, so that read is not called again after the end.
    bool atend = false;
    std::string key, value;
    double number = 0;
};

int DefaultEncoding() { return ksos_GetStringEncoding() == KSOS_ENCODING_UTF8 ? 1 : 0; }

// ---- Writing ----

bool Put(jsonstreaminfo *s, const std::string &text) {
    // A failure is final: later pieces are dropped, so no text can follow a gap.
    if (s->failed) return false;
    std::string converted;
    const std::string *out = &text;
    // All text is built in the input encoding, brackets and base64 included, and is converted at
    // this one place.
    if (s->inencoding != s->outencoding) {
        if (!ConvertStringEncoding(text.data(), text.size(), s->inencoding, s->outencoding, &converted))
            return !(s->failed = true);
        out = &converted;
    }
    if (out->empty()) return true;
    // A write that takes fewer bytes than offered counts as a failure; the rest is not tried
    // again.
    if (out->size() > UINT32_MAX || s->write(out->data(), uint32_t(out->size()), s->handle) != out->size())
        s->failed = true;
    return !s->failed;
}

std::string Indent(size_t levels) { return std::string(levels, '\t'); }

bool FormatNumber(double n, std::string *out) {
    // JSON has no form for infinity or NaN, so one such value makes SerializeItem fail the
    // document.
    if (!std::isfinite(n)) return false;
    char buffer[64];
    // The bound of 2^63 keeps the conversion within 64 bits. Integral values print as plain
    // digits, so 3.0 gives 3; the others get 17 significant digits, enough to restore the same
    // double, so 0.1 gives 0.10000000000000001.
    if (n == std::floor(n) && std::fabs(n) < 9223372036854775808.0)
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(vm_NumberToInt64(n)));
    else
        std::snprintf(buffer, sizeof buffer, "%.17g", n);
    *out = buffer;
    return true;
}

std::string QuoteString(const char *bytes, size_t length) {
    std::string out = "\"";
    for (size_t i = 0; i < length; i++) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 32) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u00%.2x", c);
                out += escape;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

// Decides both the suffix in FormatKey and the base64 form in WriteScalar. The two must agree,
// since the reader decodes base64 only where the key's suffix asks for it.
bool IsBinaryValue(const jsonstreaminfo *s, const serializeiteminfo *value) {
    return value->kind == SERIALKIND_FUNCTION ||
           (value->kind == SERIALKIND_STRING &&
            IsBinaryString(static_cast<const char *>(value->data), value->length, s->inencoding));
}

// The quoted key of an object member with its suffix; false for a key no reader takes back: a
// number that is not integral, a string longer than 128 bytes or holding a byte below 33, a quote
// or a backslash.
bool FormatKey(const jsonstreaminfo *s, const serializeiteminfo *key, const serializeiteminfo *value,
               std::string *out) {
    std::string text;
    if (key->kind == SERIALKIND_NUMBER) {
        const double n = *static_cast<const double *>(key->data);
        // NaN fails the first test and infinity the second. From 2^63 up FormatNumber uses the
        // exponent form, 9.2233720368547758e+18 for 2^63 itself, which the search for a dot or an
        // e refuses.
        if (n != std::floor(n) || !FormatNumber(n, &text) || text.find_first_of(".e") != std::string::npos)
            return false;
    } else if (key->kind == SERIALKIND_STRING) {
        const auto *bytes = static_cast<const unsigned char *>(key->data);
        if (key->length == 0 || key->length > kKeyMax) return false;
        // Refusing bytes below 33 also bars the space, so a space before a final b or f can only
        // belong to the suffix: a binary string under icon gets the key "icon b".
        for (uint32_t i = 0; i < key->length; i++)
            if (bytes[i] < 33 || bytes[i] == '"' || bytes[i] == '\\') return false;
        text.assign(reinterpret_cast<const char *>(bytes), key->length);
    } else {
        return false;
    }
    if (IsBinaryValue(s, value)) text += value->kind == SERIALKIND_FUNCTION ? " f" : " b";
    *out = "\"" + text + "\": ";
    return true;
}

bool WriteScalar(jsonstreaminfo *s, const serializeiteminfo *value) {
    const auto *bytes = static_cast<const char *>(value->data);
    switch (value->kind) {
    case SERIALKIND_NUMBER: {
        std::string text;
        return FormatNumber(*static_cast<const double *>(value->data), &text) && Put(s, text);
    }
    case SERIALKIND_STRING:
    case SERIALKIND_FUNCTION:
        if (IsBinaryValue(s, value)) {
            std::string text = "\"";
            text += Base64EncodeText(reinterpret_cast<const uint8_t *>(bytes), value->length);
            text += '"';
            return Put(s, text);
        }
        return Put(s, QuoteString(bytes, value->length));
    default: return false;
    }
}

// Writes the bracket of a table whose first item has come.
bool OpenPending(jsonstreaminfo *s, const serializeiteminfo *key) {
    jsonnodeinfo &node = s->stack.back();
    node.pending = false;
    // The first key's flags settle the bracket for the whole table, so they must already speak for
    // all later items: after '[' there is no key that could carry a suffix.
    node.kind = (key->flags & (SERIALFLAG_NOTARRAY | SERIALFLAG_BINARY)) ? '{' : '[';
    return Put(s, std::string(1, node.kind) + "\n");
}

// Ends the innermost table: "[]" when nothing came, else its closing bracket on a line of its own.
int PopTable(jsonstreaminfo *s) {
    // A copy, because the node is still needed after pop_back has destroyed it.
    const jsonnodeinfo node = s->stack.back();
    s->stack.pop_back();
    if (node.pending) return Put(s, "[]");
    std::string text = "\n";
    // The closed table no longer counts here, so its bracket lines up with the line that opened
    // it: a table directly in the root closes behind one TAB.
    text += Indent(s->stack.size());
    text += node.kind == '{' ? '}' : ']';
    return Put(s, text);
}

// The end of a nested table.
int CloseTable(jsonstreaminfo *s) {
    if (s->stack.size() < 2) return !(s->failed = true); // the root ends only with the document
    return PopTable(s);
}

// Takes one event of the caller's walk. A root with x = 5 and an empty table y arrives as x, y
// opening and y closing; this writes the brace, the line for x, then a comma and the key of y,
// then "[]". FinishWriting adds the final brace.
int SerializeItem(void *state, const serializeiteminfo *key, const serializeiteminfo *value, uint32_t) {
    auto *s = static_cast<jsonstreaminfo *>(state);
    if (s->failed) return 0;
    if (value->kind == SERIALKIND_TABLE && value->length == 0) return CloseTable(s);
    // The root has no opening event, so the first item creates it. Without any item the stack
    // stays empty and FinishWriting writes "[]".
    if (s->stack.empty()) s->stack.push_back({'[', true, true, 0});
    if (s->stack.back().pending && !OpenPending(s, key)) return 0;
    jsonnodeinfo &node = s->stack.back();
    // The comma is written before an element, not after it, because only the next event shows
    // whether another element follows.
    std::string lead = node.first ? "" : ",\n";
    node.first = false;
    lead += Indent(s->stack.size());
    if (node.kind == '{') {
        std::string member;
        if (!FormatKey(s, key, value, &member)) return !(s->failed = true);
        lead += member;
    }
    if (!Put(s, lead)) return 0;
    if (value->kind == SERIALKIND_TABLE) {
        // The bracket waits for the table's first item. The push may move the stack's storage, so
        // node must not be used after it.
        s->stack.push_back({'[', true, true, 0});
        return 1;
    }
    if (!WriteScalar(s, value)) return !(s->failed = true);
    return 1;
}

int FinishWriting(jsonstreaminfo *s) {
    if (s->failed) return 0;
    if (s->stack.empty() || s->stack.front().pending) return Put(s, "[]\n");
    // Tables left open by a walk that stopped early are closed with the root.
    while (s->stack.size() > 1)
        if (!PopTable(s)) return 0;
    return Put(s, std::string("\n") + (s->stack.front().kind == '{' ? '}' : ']') + "\n");
}

// ---- Reading ----

int NextByte(jsonstreaminfo *s) {
    if (s->pushback >= 0) {
        const int c = s->pushback;
        s->pushback = -1;
        return c;
    }
    if (s->inputpos == s->inputcount) {
        if (s->atend) return -1;
        s->inputcount = s->read(s->input.get(), uint32_t(kInputBlock), s->handle);
        s->inputpos = 0;
        // A count larger than the block is taken as the end of input, just like 0.
        if (s->inputcount == 0 || s->inputcount > kInputBlock) {
            s->inputcount = 0;
            s->atend = true;
            return -1;
        }
    }
    return static_cast<unsigned char>(s->input[s->inputpos++]);
}

int NextNonSpace(jsonstreaminfo *s) {
    int c;
    do c = NextByte(s);
    while (c >= 0 && std::isspace(c));
    return c;
}

// The caller has already read the first letter. What follows the word is not checked here: in
// "truex" the x is met by the next DeserializeItem, which wants a comma or a bracket.
bool ExpectWord(jsonstreaminfo *s, const char *rest) {
    for (; *rest; rest++)
        if (NextByte(s) != *rest) return false;
    return true;
}

// Also accepts the -1 of NextByte, so an escape cut short by the end of input fails like a wrong
// digit.
int HexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text up to the closing quote (the opening one is read), escapes resolved.
bool ReadString(jsonstreaminfo *s, std::string *out) {
    out->clear();
    for (;;) {
        int c = NextByte(s);
        // Raw control bytes are refused, line breaks and TABs included; inside a string they must
        // be written as escapes.
        if (c < 0 || c < 32) return false;
        if (c == '"') return true;
        if (c != '\\') {
            *out += char(c);
            continue;
        }
        c = NextByte(s);
        switch (c) {
        case '"':
        case '\\':
        case '/': *out += char(c); break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
            uint32_t code = 0;
            for (int i = 0; i < 4; i++) {
                const int digit = HexValue(NextByte(s));
                if (digit < 0) return false;
                code = code * 16 + uint32_t(digit);
            }
            if (s->inencoding == 1) {
                // Each escape on its own: a surrogate is stored as its own three bytes.
                if (code == 0) {
                    *out += '\0';
                } else if (code < 0x80) {
                    *out += char(code);
                } else if (code < 0x800) {
                    *out += char(0xC0 | (code >> 6));
                    *out += char(0x80 | (code & 0x3F));
                } else {
                    *out += char(0xE0 | (code >> 12));
                    *out += char(0x80 | ((code >> 6) & 0x3F));
                    *out += char(0x80 | (code & 0x3F));
                }
            } else {
                if (code > 255) return false;
                *out += char(code);
            }
            break;
        }
        default: return false;
        }
    }
}

// An object member's key: its suffix marks a binary string ('b') or a function ('f').
bool ParseKey(jsonstreaminfo *s, char *marker) {
    std::string &key = s->key;
    *marker = 0;
    // "icon b" leaves the key icon and the marker b. A key that is nothing but a suffix ends up
    // empty and is refused below.
    if (key.size() >= 2 && key[key.size() - 2] == ' ' && (key.back() == 'b' || key.back() == 'f')) {
        *marker = key.back();
        key.resize(key.size() - 2);
    }
    if (key.empty()) return false;
    bool digits = true;
    for (char &c : key) {
        const auto b = static_cast<unsigned char>(c);
        // The suffix is gone by now, so a remaining space is an error; "icon B" fails here because
        // the suffix letter must be lower case.
        if (b < 33) return false;
        digits = digits && std::isdigit(b);
        c = char(std::tolower(b));
    }
    if (digits) s->number = std::strtod(key.c_str(), nullptr);
    return true;
}

bool ReadNumber(jsonstreaminfo *s, int c) {
    std::string run;
    bool dot = false, exponent = false;
    // Collects the longest run that looks like a number, c being its first byte. For "-1.5e+3," it
    // gathers -1.5e+3, stops at the comma and yields -1500. A sign counts only at the start or
    // right after the e.
    for (; c >= 0 && run.size() < kNumberRunMax; c = NextByte(s)) {
        const char last = run.empty() ? 0 : run.back();
        const bool ok = std::isdigit(c) || (c == '-' && run.empty()) || (c == '.' && !dot && !exponent) ||
                        ((c == 'e' || c == 'E') && !exponent) ||
                        ((c == '+' || c == '-') && (last == 'e' || last == 'E'));
        if (!ok) break;
        dot = dot || c == '.';
        exponent = exponent || c == 'e' || c == 'E';
        run += char(c);
    }
    // The byte that ended the run is a comma, bracket or space that the next call still has to
    // see.
    if (c >= 0) s->pushback = c;
    return !run.empty() && std::sscanf(run.c_str(), "%lg", &s->number) == 1;
}

// The item only refers to the number, so the double must outlive the call; 8 is its size in bytes.
void SetNumberItem(serializeiteminfo *item, const double *n) { *item = {SERIALKIND_NUMBER, n, 8, 0}; }

void SetStringItem(serializeiteminfo *item, uint32_t kind, const std::string &text) {
    *item = {kind, text.data(), uint32_t(text.size()), 0};
}

// After the root's closing bracket only white space may follow.
int FinishDocument(jsonstreaminfo *s, serializeiteminfo *value, uint32_t *end) {
    if (NextNonSpace(s) >= 0) return 0;
    *end = 1;
    s->rootdone = true;
    *value = {SERIALKIND_TABLE, nullptr, 0, 0};
    return 1;
}

int ReadValue(jsonstreaminfo *s, char marker, serializeiteminfo *value) {
    const int c = NextNonSpace(s);
    // A suffix promises base64 text, so any other kind of value after such a key is refused.
    if (marker && c != '"') return 0;
    if (c == '"') {
        std::string text;
        if (!ReadString(s, &text)) return 0;
        if (marker) {
            std::vector<uint8_t> bytes;
            if (Base64Decode(text.data(), text.size(), &bytes) != 0) return 0;
            s->value.assign(bytes.begin(), bytes.end());
            SetStringItem(value, marker == 'f' ? SERIALKIND_FUNCTION : SERIALKIND_STRING, s->value);
            return 1;
        }
        // Only text is converted, and only after its escapes are resolved. Decoded base64 above is
        // raw data and keeps its bytes.
        if (!ConvertStringEncoding(text.data(), text.size(), s->inencoding, s->outencoding, &s->value))
            return 0;
        SetStringItem(value, SERIALKIND_STRING, s->value);
        return 1;
    }
    if (c == '{' || c == '[') {
        // The root counts too: 200 nested brackets are accepted and the 201st is refused.
        if (s->stack.size() >= kDepthMax) return 0;
        s->stack.push_back({char(c), true, false, 0});
        *value = {SERIALKIND_TABLE, nullptr, 1, 0};
        return 1;
    }
    // Static, because the item keeps a pointer to the constant after this function has returned.
    static const double constants[2] = {0, 1};
    if (c == 't' || c == 'f' || c == 'n') {
        if (!ExpectWord(s, c == 't' ? "rue" : c == 'f' ? "alse" : "ull")) return 0;
        SetNumberItem(value, &constants[c == 't' ? 1 : 0]);
        return 1;
    }
    // The end of input also arrives here, as -1, and fails because ReadNumber then collects
    // nothing.
    if (!ReadNumber(s, c)) return 0;
    s->value.assign(reinterpret_cast<const char *>(&s->number), sizeof s->number);
    SetNumberItem(value, reinterpret_cast<const double *>(s->value.data()));
    return 1;
}

// Delivers one event per call. {"a":[5]} takes four: key a with an opening table, key 0 with 5,
// the closing of the inner table, and the end of the document with *end set to 1. A return of 0
// means malformed input or a call after the end.
int DeserializeItem(void *state, serializeiteminfo *key, serializeiteminfo *value, uint32_t *end, uint32_t) {
    auto *s = static_cast<jsonstreaminfo *>(state);
    *end = 0;
    if (s->rootdone) return 0;
    int c;
    if (s->stack.empty()) {
        c = NextNonSpace(s);
        if (c != '{' && c != '[') return 0;
        s->stack.push_back({char(c), true, false, 0});
    }
    jsonnodeinfo &node = s->stack.back();
    c = NextNonSpace(s);
    if (c == '}' || c == ']') {
        if ((c == '}') != (node.kind == '{')) return 0;
        s->stack.pop_back();
        if (s->stack.empty()) return FinishDocument(s, value, end);
        *value = {SERIALKIND_TABLE, nullptr, 0, 0};
        *key = {SERIALKIND_NUMBER, &s->number, 8, 0};
        return 1;
    }
    if (!node.first) {
        if (c != ',') return 0;
        // After a comma an element must follow. In "[1,]" the bracket reaches ReadValue, which
        // refuses it, so a trailing comma is an error.
        c = NextNonSpace(s);
    }
    node.first = false;
    char marker = 0;
    if (node.kind == '[') {
        s->number = node.index++;
        // This byte already belongs to the value; it was read only to look for a closing bracket.
        if (c >= 0) s->pushback = c;
    } else {
        if (c != '"' || !ReadString(s, &s->key) || NextNonSpace(s) != ':' || !ParseKey(s, &marker)) return 0;
    }
    const bool numberkey = node.kind == '[' || s->key.find_first_not_of("0123456789") == std::string::npos;
    // The key's number lives in the key text's place, so that reading the value cannot move it.
    if (numberkey) {
        s->key.assign(reinterpret_cast<const char *>(&s->number), sizeof s->number);
        SetNumberItem(key, reinterpret_cast<const double *>(s->key.data()));
    } else {
        SetStringItem(key, SERIALKIND_STRING, s->key);
    }
    // ReadValue may push a node and move the stack, so node is not valid after this call.
    return ReadValue(s, marker, value);
}

// ---- Entry points ----

void *InitSerializer(serialreadfunc read, serialwritefunc write, void *handle,
                     const serializertaginfo *tags) {
    // Exactly one callback must be given; it fixes the direction for the whole run.
    if (!read == !write) return nullptr;
    auto *s = new (std::nothrow) jsonstreaminfo;
    if (!s) return nullptr;
    s->read = read;
    s->write = write;
    s->handle = handle;
    s->inencoding = s->outencoding = DefaultEncoding();
    for (const serializertaginfo *t = tags; t && t->tag != SERIALTAG_END; t++) {
        if (t->tag == SERIALTAG_INPUTENCODING) s->inencoding = int(t->value);
        if (t->tag == SERIALTAG_OUTPUTENCODING) s->outencoding = int(t->value);
    }
    if (read) {
        s->input.reset(new (std::nothrow) char[kInputBlock]);
        if (!s->input) {
            delete s;
            return nullptr;
        }
    }
    return s;
}

int FreeSerializer(void *state) {
    auto *s = static_cast<jsonstreaminfo *>(state);
    // Finishing calls write once more, so the callback and its handle must still be usable here.
    // The result tells whether the whole document was written, and the state is freed either way.
    const int ok = s->write ? FinishWriting(s) : 1;
    delete s;
    return ok;
}

const serializeradapterinfo kJson = {InitSerializer, FreeSerializer, SerializeItem, DeserializeItem};
} // namespace

bool IsBinaryString(const char *bytes, size_t length, int encoding) {
    if (std::memchr(bytes, 0, length)) return true;
    // In UTF-8 a control byte such as 1 does not make a string binary; QuoteString writes it as an
    // escape.
    if (encoding == 1) return !ValidateUtf8(bytes, length, nullptr);
    for (size_t i = 0; i < length; i++) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 32 && c != '\t' && c != '\n' && c != '\r') return true;
    }
    return false;
}

const serializeradapterinfo *GetDefaultSerializer() { return &kJson; }
