// The applet writer: builds applet files ("KSA" and a zero byte, sections, the program last, the
// icon block behind it), plain or packed, from a compiled chunk and the header texts, labels,
// constants, linked files, include tables, display settings and declarations that the script
// compiler would record. Tests and examples make their applets with it; the assembler's text
// syntax reaches it through top-level directives (see ParseApplet).
#pragma once

#include "ksasm/ksasm.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ksasm {

// Big-endian fields, as the applet holds them.
class ByteWriter {
public:
    std::vector<uint8_t> data;
    ByteWriter &U8(uint32_t v);
    ByteWriter &U16(uint32_t v);
    ByteWriter &U32(uint32_t v);
    ByteWriter &I16(int32_t v) { return U16(uint32_t(v) & 0xFFFF); }
    ByteWriter &I32(int32_t v) { return U32(uint32_t(v)); }
    ByteWriter &Double(double v);
    ByteWriter &Raw(const void *p, size_t n);
    ByteWriter &Raw(const std::vector<uint8_t> &bytes) { return Raw(bytes.data(), bytes.size()); }
    ByteWriter &String(const std::string &text);          // the bytes and a zero byte
    ByteWriter &ScrambledString(const std::string &text); // the include-name substitution
    ByteWriter &Text16(const std::string &text);          // a u16 length and the bytes
};

struct AppletConstant {
    std::string name;
    bool isstring = false;
    std::string text;
    double number = 0;
};

// A linked file: its data embedded in the section, or lying elsewhere in the applet, or dropped.
struct AppletLinkedFile {
    enum Kind { Embedded, Elsewhere, Dropped } kind = Embedded;
    std::string name;
    std::vector<uint8_t> data; // Embedded
    uint32_t offset = 0;       // Elsewhere: position relative to the applet's start
    uint32_t length = 0;
};

struct AppletInclude {
    uint32_t firstline = 0, lastline = 0, linebase = 0;
    std::string include;
    std::string source; // forms B and C
};

// The header of a declaration record; the payload follows it as given.
struct AppletDeclaration {
    uint8_t kind = 0;
    int32_t id = 0;
    uint32_t nameoffset = 0, namelength = 0;
    uint32_t dataoffset = 0, datalength = 0;
    int32_t value = 0;
    uint32_t flags = 0;
    int32_t line = 0;
    std::string loader, adapter; // written from compiler version 6 on
    std::vector<uint8_t> payload;
};

struct AppletIcon {
    uint16_t width = 0, height = 0;
    uint8_t flags = 0;
    std::vector<uint8_t> data;
};

// Sections are written in the order of the calls; Program ends the applet.
class AppletWriter {
public:
    AppletWriter();

    // The compiler version (section 10); declarations are written for this version.
    AppletWriter &Version(uint8_t major, uint8_t minor);
    AppletWriter &OptionWord(uint32_t word);                                 // section 36
    AppletWriter &Options(uint32_t word, uint32_t a, uint32_t b, uint8_t c); // section 32
    // Title 11, version text 12, copyright 13, author 14, description 15, identifier 34.
    AppletWriter &Text(int tag, const std::string &text);
    AppletWriter &Encoding(bool utf8); // section 35
    // Bytes that lie inside the applet (a skipped section); returns their position relative to
    // the applet's start, for names and data that declarations and linked files point at.
    uint32_t AddData(const std::vector<uint8_t> &bytes);
    uint32_t AddText(const std::string &text) {
        return AddData(std::vector<uint8_t>(text.begin(), text.end()));
    }
    AppletWriter &Labels(const std::vector<std::pair<std::string, uint32_t>> &labels);
    AppletWriter &Constants(const std::vector<AppletConstant> &constants);
    AppletWriter &LinkedFiles(const std::vector<AppletLinkedFile> &files);
    AppletWriter &Includes(char form, const std::vector<AppletInclude> &entries); // 'A', 'B' or 'C'
    AppletWriter &Declarations(const std::vector<AppletDeclaration> &declarations);
    // Any section with its payload as given.
    AppletWriter &Section(int tag, const std::vector<uint8_t> &payload);
    // The program section; nothing after it is read.
    AppletWriter &Program(const std::vector<uint8_t> &chunk);
    AppletWriter &Icons(const std::vector<AppletIcon> &icons);

    // The plain applet: the sections (the end tag when there is no program) and the icon block.
    std::vector<uint8_t> Plain() const;
    // The applet file, plain or packed; the icon block of a packed applet follows the packed stream.
    bool WriteFile(const std::string &path, bool packed, std::string *error) const;

    uint8_t major() const { return major_; }
    uint8_t minor() const { return minor_; }

private:
    ByteWriter out_;
    bool hasProgram_ = false;
    uint8_t major_ = 9, minor_ = 1;
    std::vector<AppletIcon> icons_;
    std::vector<uint8_t> IconBlock() const;
};

// The payload of a display declaration for the writer's version: the default settings with the
// given size, title (empty: the default one) and style flags.
std::vector<uint8_t> DisplayDeclarationPayload(uint8_t major, uint8_t minor, int32_t width, int32_t height,
                                               const std::string &title, uint32_t styleflags);

// The icon block alone ('I', two bytes, the records, a width of 0).
std::vector<uint8_t> IconBlock(const std::vector<AppletIcon> &icons);

// What the assembler text says about the applet around its main function. Top-level directives
// (outside .function ... .end):
//   .applet                    write an applet instead of a bare chunk
//   .packed                    write a packed applet
//   .version MAJOR MINOR       compiler version section
//   .title / .versiontext / .copyright / .author / .description / .identifier "text"
//   .encoding utf8|iso8859_1   string encoding section
//   .optionword N              the applet's option word
//   .label NAME VALUE          a label (all labels form one section)
//   .constant NAME VALUE       a number or "text" constant (all form one section)
//   .file "NAME" "PATH"        links the file at PATH (relative to the input's folder) as NAME
//   .display WIDTH HEIGHT      the first display's size
//   .displaytitle "text"       the first display's title
//   .displayhidden             the first display is declared hidden: it is created but not opened
//   .include FIRST LAST BASE "NAME" ["SOURCE"]
//                              lines FIRST..LAST of the program came from include file NAME, whose
//                              own lines start at BASE + 1 (all form one include table; the source
//                              name is empty unless given)
//   .section TAG HEX           any section, its payload as hexadecimal digits
struct AppletDescription {
    bool applet = false;
    bool packed = false;
    bool hasVersion = false;
    uint8_t major = 9, minor = 1;
    std::vector<std::pair<int, std::string>> texts;
    bool hasEncoding = false;
    bool utf8 = true;
    bool hasOptionWord = false;
    uint32_t optionword = 0;
    std::vector<std::pair<std::string, uint32_t>> labels;
    std::vector<AppletConstant> constants;
    std::vector<std::pair<std::string, std::string>> files; // name, path
    bool hasDisplaySize = false;
    int32_t width = 0, height = 0;
    bool hasDisplayTitle = false;
    std::string displaytitle;
    bool displayHidden = false;
    std::vector<std::pair<int, std::vector<uint8_t>>> sections;
    std::vector<AppletInclude> includes;
};

// Splits the applet directives off the text and parses the rest as the main function.
bool ParseApplet(std::string_view text, Function *main, AppletDescription *desc, Error *error);
// Builds the applet of a parsed description around the chunk; linked files are read relative to folder.
bool BuildApplet(const AppletDescription &desc, const std::vector<uint8_t> &chunk, const std::string &folder,
                 AppletWriter *writer, Error *error);

} // namespace ksasm
