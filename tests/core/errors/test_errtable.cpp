// Tests of the built-in error code table and the English catalogue texts.
#include "core/errors/errtable.h"
#include "vm/vm_errcodes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>

// These checks fail the build when an inserted or removed constant shifts the numbering. Several
// sit beside gaps: 1248 and 1250 enclose the unassigned 1249, and 1602 and 1607 enclose 1603 to
// 1606.
static_assert(ERR_MEM == 1000);
static_assert(ERR_USERABORT == 1003);
static_assert(ERR_FINDARRAY == 1041);
static_assert(ERR_OPENFONT == 1064);
static_assert(ERR_STACK == 1135);
static_assert(ERR_APPLET == 1248);
static_assert(ERR_NOTADIR == 1250);
static_assert(ERR_RANDOMIZE == 1602);
static_assert(ERR_VIDEOINIT == 1607);
static_assert(ERR_NOPALETTEMODE == 1659);
static_assert(ERR_TRAYICON == 1663);
static_assert(ERR_TEXTCONVERT2 == 1670);
static_assert(ERR_LASTBUILTIN == 1670);
// Custom errors continue directly after the last built-in code, so a new built-in code would move
// them too.
static_assert(ERR_FIRSTCUSTOM == 1671);

namespace {

// Scans the table row by row instead of going through ErrorCatalogId, so that the tests can
// compare the two independently. Returns null for a code without a row.
const errorcodeinfo *FindRow(int code) {
    size_t count = 0;
    const errorcodeinfo *table = GetErrorCodeTable(&count);
    for (size_t i = 0; i < count; ++i) {
        if (table[i].code == code) {
            return &table[i];
        }
    }
    return nullptr;
}

// One expected row. The text is null where the code has no catalogue text, and the test that uses
// such rows does not read it.
struct CodeCase {
    int code;
    const char *name; // nullptr: no constant
    const char *text;
};

// Texts are compared in their stored form, so "%%" stays doubled here, because it becomes one
// percent sign only when the message is formatted.
const CodeCase kCodeCases[] = {
    {ERR_MEM, "ERR_MEM", "Out of memory!"},
    {ERR_WRITE, "ERR_WRITE", "Could not write all characters to file!\nCheck if there is enough free space!"},
    {ERR_UNKNOWNCMD, "ERR_UNKNOWNCMD", "Unknown command %s !"},
    {ERR_ARRAYDECLA, "ERR_ARRAYDECLA", "Array \"%s[]\" was not declared!"},
    {ERR_UNKNOWN, "ERR_UNKNOWN", "Unknown error code!"},
    {ERR_STACK, "ERR_STACK", "Stack overflow!"},
    {ERR_NUMEXPECTED, "ERR_NUMEXPECTED", "Number expected in argument %d!"},
    {ERR_APPLET, "ERR_APPLET", "No applet filename specified!"},
    {ERR_NOTADIR, "ERR_NOTADIR", "%s is not a directory!"},
    {ERR_SOCKET, "ERR_SOCKET", "The following network error occurred:\n%s"},
    {ERR_MALFORMPAT1, "ERR_MALFORMPAT1", "Malformed pattern! (ends with \"%%\")"},
    {ERR_VIDEOINIT, "ERR_VIDEOINIT", "Error initializing video device!"},
    {ERR_NOPALETTE, "ERR_NOPALETTE", "Image file \"%s\" does not have a palette!"},
    {1661, nullptr, "Error getting menu attributes!"},
    {ERR_TEXTCONVERT2, "ERR_TEXTCONVERT2", "Error during text conversion!"},
};

TEST(ErrTable, CodesHaveNameAndExactText) {
    for (const CodeCase &c : kCodeCases) {
        // Adds the code to every failure message below, since the checks in the loop do not name
        // it themselves.
        SCOPED_TRACE(c.code);
        const errorcodeinfo *row = FindRow(c.code);
        // An ASSERT and not an EXPECT, because the row is dereferenced next.
        ASSERT_NE(row, nullptr);
        if (c.name) {
            ASSERT_NE(row->name, nullptr);
            EXPECT_STREQ(row->name, c.name);
        } else {
            EXPECT_EQ(row->name, nullptr);
        }
        // The lookup by code and the table row must give the same catalogue id, which then leads
        // to the text.
        EXPECT_EQ(ErrorCatalogId(c.code), row->catid);
        const char *text = BuiltinCatalogText(ErrorCatalogId(c.code));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(ErrTable, DescribedTextsExist) {
    // 1065 keeps its first two sentences; 1660 has a text of its own.
    const char *sound = BuiltinCatalogText(ErrorCatalogId(ERR_OPENSOUND));
    ASSERT_NE(sound, nullptr);
    const std::string head = "Cannot load sample %s !\nMake sure you have a datatype for this sample format!";
    // Compares only the first head.size() characters, so whatever follows these two sentences is
    // left open.
    EXPECT_EQ(std::string(sound).compare(0, head.size(), head), 0);
    ASSERT_NE(BuiltinCatalogText(ErrorCatalogId(1660)), nullptr);
}

TEST(ErrTable, GapsAndOutsideCodesHaveNoId) {
    // Holds all eight unassigned numbers, the neighbours of the range and both integer limits,
    // where a lookup that subtracts the first code without a range check could overflow.
    const int missing[] = {INT_MIN,         -1,   0,      999, 1249, 1406, 1407, 1408, 1603, 1604, 1605, 1606,
                           ERR_FIRSTCUSTOM, 1672, INT_MAX};
    for (int code : missing) {
        SCOPED_TRACE(code);
        // "No text" needs its own value, because 0 is a real id, that of "No error occurred!".
        EXPECT_EQ(ErrorCatalogId(code), KS_NO_CATID);
        EXPECT_EQ(FindRow(code), nullptr);
    }
}

// Unlike the gaps, these codes are assigned and have a name. Only the catalogue id is missing,
// because their message is the argument itself.
TEST(ErrTable, ArgumentTextCodesHaveRowsButNoId) {
    const CodeCase cases[] = {
        {ERR_OPENFONT, "ERR_OPENFONT", nullptr},
        {ERR_ERRORCALLED, "ERR_ERRORCALLED", nullptr},
        {ERR_CONFIG2, "ERR_CONFIG2", nullptr},
    };
    for (const CodeCase &c : cases) {
        SCOPED_TRACE(c.code);
        const errorcodeinfo *row = FindRow(c.code);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, c.name);
        EXPECT_EQ(row->catid, KS_NO_CATID);
        EXPECT_EQ(ErrorCatalogId(c.code), KS_NO_CATID);
    }
}

TEST(ErrTable, TableIsConsistent) {
    size_t count = 0;
    const errorcodeinfo *table = GetErrorCodeTable(&count);
    // 671 numbers from 1000 to 1670, of which 8 were never assigned.
    ASSERT_EQ(count, 663u);
    EXPECT_EQ(table[0].code, ERR_MEM);
    EXPECT_EQ(table[count - 1].code, ERR_LASTBUILTIN);

    // Both sets gather values over the whole table. An insert whose second is false means that the
    // value was already used by an earlier row.
    std::set<uint32_t> ids;
    std::set<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        const errorcodeinfo &row = table[i];
        SCOPED_TRACE(row.code);
        if (i > 0) {
            // Strictly rising codes also rule out a code listed twice.
            EXPECT_LT(table[i - 1].code, row.code);
        }
        EXPECT_EQ(ErrorCatalogId(row.code), row.catid);
        // 1660 to 1662 are the only rows allowed to lack a name. They still go through the checks
        // of id and text below.
        const bool unnamed = row.code >= 1660 && row.code <= 1662;
        if (unnamed) {
            EXPECT_EQ(row.name, nullptr);
        } else {
            ASSERT_NE(row.name, nullptr);
            EXPECT_EQ(std::strncmp(row.name, "ERR_", 4), 0);
            EXPECT_TRUE(names.insert(row.name).second) << row.name;
        }
        // Codes whose message is the argument share KS_NO_CATID, so they must skip the uniqueness
        // check and have no text to examine.
        if (row.catid == KS_NO_CATID) {
            continue;
        }
        EXPECT_TRUE(ids.insert(row.catid).second) << "id " << row.catid << " used twice";
        const char *text = BuiltinCatalogText(row.catid);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::strlen(text), 0u);

        // A message is printed with one argument: at most one conversion, "%s" or "%d".
        int conversions = 0;
        // Steps from one percent sign to the next. "%%" is passed over as a pair, so
        // ERR_MALFORMPAT1 counts 0 conversions, while "Unknown command %s !" counts 1. A percent
        // sign at the very end is followed by the terminator, which fails the check and ends the
        // search.
        for (const char *p = std::strchr(text, '%'); p; p = std::strchr(p, '%')) {
            if (p[1] == '%') {
                p += 2;
                continue;
            }
            EXPECT_TRUE(p[1] == 's' || p[1] == 'd') << text;
            ++conversions;
            ++p;
        }
        EXPECT_LE(conversions, 1) << text;
    }
}

// Code refers to these texts by number, so an id must keep its text. They are not limited to one
// conversion like the messages of the table: id 116 takes a name and a size, and 217 joins its
// choices with "|".
TEST(ErrTable, FixedCatalogueIds) {
    const struct {
        uint32_t id;
        const char *text;
    } cases[] = {
        {0, "No error occurred!"},
        {91, "Unknown error code!"},
        {92, "current line"},
        {94, "OK"},
        {95, "done"},
        {97, "Opening script %s"},
        {108, "failed"},
        {116, "Cannot open font %s with size %d!"},
        {194, "File"},
        {217, "OK|Cancel"},
        {280, "In function"},
        {287, "Loading applet %s"},
        {307, "Cancel"},
        {338, "Yes"},
        {339, "No"},
        {402, "Error"},
        {616, "(Reason: %s)\n"},
        {781, "Select Kestrelle applet to run"},
        {792, "Full screen (best fit)|Windowed|Full screen (manual select)|Cancel"},
        {902, "Opening catalog %s"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const char *text = BuiltinCatalogText(c.id);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(ErrTable, UnknownCatalogueIdsHaveNoText) {
    // 93 and 96 are holes between used ids, so a lookup must not return a neighbour. KS_NO_CATID
    // gives null as well, which lets the result of ErrorCatalogId be passed on directly.
    const uint32_t ids[] = {93, 96, 920, 100000, KS_NO_CATID};
    for (uint32_t id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(BuiltinCatalogText(id), nullptr);
    }
}

} // namespace
