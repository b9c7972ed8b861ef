// Command argument readers and the registry of command tables.
#include "core/args.h"

#include "core/applet/applet.h"
#include "core/errors/errors.h"
#include "core/files/vfile.h"
#include "core/services.h"
#include "core/textcase.h"
#include "platform/os/ksos.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The index is stored first because vm_RaiseError does not return; it becomes the %d of the
// message.
[[noreturn]] void RaiseArg(vmstateinfo *L, int idx, int code) {
    SetErrorNumber(idx);
    vm_RaiseError(L, code);
}

// Counterpart of RaiseArg for option tables: the field's name becomes the %s of the message, so it
// has to be stored before the raise.
[[noreturn]] void RaiseField(vmstateinfo *L, const char *field, int code) {
    SetErrorString(field);
    vm_RaiseError(L, code);
}

// Makes an index survive later pushes: with five values on the stack, -1 becomes 5. Pseudo-indices
// (VM_REGISTRYINDEX and below) do not depend on the stack height and pass through unchanged.
int AbsIndex(vmstateinfo *L, int idx) {
    return (idx < 0 && idx > VM_REGISTRYINDEX) ? vm_GetTop(L) + idx + 1 : idx;
}

} // namespace

// The key is pushed before the table is read, so a relative t would already point one slot off;
// callers convert it with AbsIndex first. On true the caller has one value to pop.
bool PushField(vmstateinfo *L, int t, const char *field) {
    vm_PushString(L, field);
    vm_GetTable(L, t);
    if (vm_GetType(L, -1) != VMT_NIL) return true;
    vm_SetTop(L, -2);
    return false;
}

namespace {

// Reads the leading number of a text with the C locale: the value and where the reading stopped.
bool LeadingNumber(const char *text, double *value, const char **end) {
    char *stop = nullptr;
    // Under a locale with a decimal comma, strtod would stop after the 1 of "1.5". uselocale
    // switches the calling thread only, and if newlocale fails the text is read with the current
    // locale.
    locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    locale_t old = c ? uselocale(c) : nullptr;
    *value = strtod(text, &stop);
    if (c) {
        // The old locale goes back before the new one is freed, as a locale still in use by the
        // thread must not be freed.
        uselocale(old);
        freelocale(c);
    }
    *end = stop;
    // strtod leaves stop at the start of the text when it finds no number, which is how "abc" and
    // "" are told from "0".
    return stop != text;
}

// n% of a text: the value when no '%' follows, the percentage otherwise; false for a bad text.
bool ParsePercentText(const char *text, double *value, bool *percent) {
    // Only the character right after the number decides: "50%" gives 50 with percent set, "50"
    // gives 50 without. Range checks are left to the callers, since their limits differ.
    const char *end;
    if (!LeadingNumber(text, value, &end)) return false;
    *percent = *end == '%';
    return true;
}

// The table is not copied, so it must stay in memory for as long as its entry is listed. Its end
// is marked by an entry without a name. The owner is only compared, never dereferenced.
struct commandtablenode {
    const commandinfo *table;
    std::string library;
    const void *owner;
};
std::vector<commandtablenode> g_commandTables;

// The characters of valid UTF-8: every byte but a continuation byte starts one; ASCII runs count
// eight at a time.
size_t CountUtf8Chars(const char *s, size_t len) {
    size_t n = 0, i = 0;
    for (uint64_t word; len - i >= 8; i += 8) {
        // memcpy reads the word without any alignment demand on s. The mask tests the top bit of
        // all eight bytes at once; if none is set, they are eight ASCII characters.
        memcpy(&word, s + i, 8);
        if ((word & 0x8080808080808080ull) == 0) {
            n += 8;
            continue;
        }
        // A continuation byte has the form 10xxxxxx. For the two bytes C3 A9, C3 & C0 is C0 and
        // counts, A9 & C0 is 80 and does not, giving one character.
        for (size_t k = 0; k < 8; k++) n += (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80;
    }
    for (; i < len; i++) n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    return n;
}

} // namespace

extern "C" {

// Each round steps over one starting byte and the continuation bytes behind it. In the bytes C3 A9
// 61, position 1 gives offset 2, and position 5 stops at the end with 3.
size_t Utf8Offset(const char *text, size_t len, size_t pos) {
    size_t i = 0;
    while (pos > 0 && i < len) {
        i++;
        while (i < len && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) i++;
        pos--;
    }
    return i;
}

void CheckArgs(vmstateinfo *L, int min, int max, int version, int revision) {
    int n = vm_GetTop(L);
    // Both limits 0 mean that no argument is allowed, so this case is tested apart; otherwise a
    // max of 0 sets no limit. (0, 0) rejects one argument, while (1, 0) accepts five.
    if (min == 0 && max == 0 && n >= 1) vm_RaiseError(L, ERR_TOOMANYARGS);
    if (n < min) vm_RaiseError(L, ERR_MISSINGPARAMTR);
    if (max >= 1 && n > max) vm_RaiseError(L, ERR_TOOMANYARGS);
    if (version != 0 && !CheckAppletVersion(version, revision)) vm_RaiseError(L, ERR_OLDAPPLET);
}

// Exactly one half of the result carries the identifier: a handle comes with number 0, a number
// with a null handle. PushObjectId relies on this to choose what to push.
ksidinfo CheckObjectId(vmstateinfo *L, int idx) {
    if (vm_GetType(L, idx) == VMT_LIGHTUSERDATA) return {0, vm_ToUserdata(L, idx)};
    return {ArgIntClamped(L, idx), nullptr};
}

// The type is looked at before the conversion because Nil reads as 0, which could not be told from
// a script's own identifier 0 afterwards.
newobjectidinfo CheckNewObjectId(vmstateinfo *L, int idx) {
    int automatic = vm_GetType(L, idx) == VMT_NIL;
    return {ArgIntClamped(L, idx), automatic};
}

// A non-null handle wins over the number. The result is the count of values pushed.
int PushObjectId(vmstateinfo *L, const ksidinfo *id) {
    if (id->handle)
        vm_PushLightUserdata(L, id->handle);
    else
        vm_PushNumber(L, id->number);
    return 1;
}

// Outside UTF-8 each byte is one character, so the byte length already serves as the count.
const char *CheckStringArgChars(vmstateinfo *L, int idx, size_t *chars, int encoding, size_t *bytes) {
    size_t len = 0;
    const char *s = vm_CheckString(L, idx, &len);
    if (bytes) *bytes = len;
    *chars = len;
    if (encoding != KSOS_ENCODING_UTF8) return s;
    // A string is checked once: what the check finds stays on the string.
    const int facts = vm_GetStringFacts(L, idx);
    // For a string known to be ASCII the count set above is right, and neither validation nor
    // counting is needed.
    if (facts & VM_STRING_ASCII) return s;
    // A string marked as UTF-8 skips the validation but is still counted below, because its count
    // is not stored.
    if (!(facts & VM_STRING_UTF8) && !IsValidUtf8(s, len)) RaiseArg(L, idx, ERR_INVALIDUTF8ARG);
    *chars = CountUtf8Chars(s, len);
    // In valid UTF-8 the count equals the byte length only if every character takes one byte, so
    // equality proves ASCII. Bytes C3 A9 have length 2 and count 1 and get the UTF-8 mark alone.
    vm_AddStringFacts(L, idx, *chars == len ? VM_STRING_UTF8 | VM_STRING_ASCII : VM_STRING_UTF8);
    return s;
}

// Start and count are turned into byte offsets and clamped, so a range past the end yields a
// shorter or empty string. For the bytes C3 A9 61 62 with start 1 and count 1, from is 2 and to is
// 3, which pushes "a".
void PushSubStringChars(vmstateinfo *L, const char *text, size_t start, size_t count, int encoding) {
    size_t len = strlen(text);
    size_t from = start, to = start + count;
    if (encoding == KSOS_ENCODING_UTF8) {
        from = Utf8Offset(text, len, start);
        to = from + Utf8Offset(text + from, len - from, count);
    }
    if (from > len) from = len;
    // The second test catches a start + count that wrapped around: with start 2 and the largest
    // size_t as count, to becomes 1, and the rest of the text is taken.
    if (to > len || to < from) to = len;
    vm_PushStringLen(L, text + from, to - from);
}

// A number, or a text without a percent sign, is returned as it is, without a range check. The
// limits apply to percentages alone.
double GetNumberOrPercent(vmstateinfo *L, int idx, double base, int allowover100, int *ispercent) {
    if (ispercent) *ispercent = 0;
    int t = vm_GetType(L, idx);
    if (t == VMT_NIL) return vm_CheckNumber(L, idx);
    if (t == VMT_NUMBER) return vm_ToNumber(L, idx);
    if (t != VMT_STRING) RaiseArg(L, idx, ERR_STRORNUM);
    double value;
    bool percent;
    if (!ParsePercentText(vm_ToString(L, idx), &value, &percent)) RaiseArg(L, idx, ERR_PERCENTFORMAT);
    if (!percent) return value;
    if (value < 0 || (value > 100 && !allowover100)) RaiseArg(L, idx, ERR_PERCENTFORMAT);
    // A base of 0 stands for no base. "25%" gives 50 with base 200, but 0.25 with *ispercent set
    // when there is none; with a base the flag stays 0, as the result is already absolute.
    if (base != 0) return value * base / 100;
    if (ispercent) *ispercent = 1;
    return value / 100;
}

// The outputs are written only on success, and *number only for a numeric constant; a null *string
// tells the caller to use *number.
int ParseConstantRef(vmstateinfo *L, const char *text, int *consumed, const char **string, double *number) {
    if (text[0] != '#') return ERR_WRONGUSAGE;
    auto c = static_cast<unsigned char>(text[1]);
    // isascii comes first so that the locale cannot make bytes above 127 count as letters. The
    // signs ! and $ are accepted only after the first character.
    if (!(isascii(c) && (isalpha(c) || c == '_'))) return ERR_SYNTAXERROR;
    char name[65];
    size_t n = 0;
    const char *p = text + 1;
    for (; *p; p++) {
        auto d = static_cast<unsigned char>(*p);
        if (!(isascii(d) && (isalnum(d) || d == '!' || d == '$' || d == '_'))) break;
        // Characters beyond 64 are dropped from the lookup but p still passes them, so *consumed
        // covers the whole name. The array keeps one place for the terminator.
        if (n < 64) name[n++] = *p;
    }
    name[n] = 0;
    const char *s = nullptr;
    double v = 0;
    if (!vm_FindConstant(L, name, &s, &v)) return ERR_FINDCST;
    *string = s;
    if (!s) *number = v;
    // The # is included: for "#RED, x" the count is 4.
    if (consumed) *consumed = static_cast<int>(p - text);
    return 0;
}

void SetFieldInt(vmstateinfo *L, const char *field, int value) { SetFieldNumber(L, field, value); }
void SetFieldUInt(vmstateinfo *L, const char *field, unsigned value) { SetFieldNumber(L, field, value); }

void SetFieldNumber(vmstateinfo *L, const char *field, double value) {
    vm_PushString(L, field);
    vm_PushNumber(L, value);
    // Key and value lie above the table, which puts it at -3; the call takes both off and leaves
    // the table on top for the next writer.
    vm_SetTable(L, -3);
}

// A NULL value stores nil, which the field readers treat the same as an absent field.
void SetFieldString(vmstateinfo *L, const char *field, const char *value) {
    vm_PushString(L, field);
    vm_PushString(L, value); // NULL pushes nil
    vm_SetTable(L, -3);
}

void SetFieldObjectId(vmstateinfo *L, const char *field, const ksidinfo *id) {
    vm_PushString(L, field);
    PushObjectId(L, id);
    vm_SetTable(L, -3);
}

// The readers share one frame: read the field, convert it, pop it, flag it found.
#define FIELD_READER_BEGIN                                                                                   \
    t = AbsIndex(L, t);                                                                                      \
    if (!PushField(L, t, field)) return 0;
// The two macros use the L, t, field and found of the reader around them. Code between them must
// leave just the field's value on top, because exactly one value is popped here. A conversion that
// raises leaves *found untouched.
#define FIELD_READER_END                                                                                     \
    vm_SetTop(L, -2);                                                                                        \
    if (found) *found = 1;                                                                                   \
    return 1;

// Converts with the same clamping call as ArgIntClamped.
int GetFieldInt(vmstateinfo *L, int t, const char *field, int *out, int *found) {
    FIELD_READER_BEGIN
    *out = vm_NumberToInt32(vm_CheckFieldNumber(L, -1, field));
    FIELD_READER_END
}

int GetFieldUInt(vmstateinfo *L, int t, const char *field, unsigned *out, int *found) {
    FIELD_READER_BEGIN
    *out = static_cast<unsigned>(vm_CheckFieldInteger(L, -1, field));
    FIELD_READER_END
}

int GetFieldNumber(vmstateinfo *L, int t, const char *field, double *out, int *found) {
    FIELD_READER_BEGIN
    *out = vm_CheckFieldNumber(L, -1, field);
    FIELD_READER_END
}

// Stands outside the shared frame because vm_CreateRef takes the value off itself; the frame's pop
// would remove one of the caller's values. The caller has to release the reference.
int GetFieldRef(vmstateinfo *L, int t, const char *field, int *ref, int *found) {
    t = AbsIndex(L, t);
    if (!PushField(L, t, field)) return 0;
    *ref = vm_CreateRef(L, VM_REGISTRYINDEX); // pops the value
    if (found) *found = 1;
    return 1;
}

int GetFieldFuncRef(vmstateinfo *L, int t, const char *field, int *ref, int *found) {
    t = AbsIndex(L, t);
    if (!PushField(L, t, field)) return 0;
    // Checked before the reference is made, so that an error leaves none behind in the registry.
    if (vm_GetType(L, -1) != VMT_FUNCTION) RaiseField(L, field, ERR_FUNCTABLEARG);
    *ref = vm_CreateRef(L, VM_REGISTRYINDEX);
    if (found) *found = 1;
    return 1;
}

// A percentage is returned as a negative number: "50%" gives -50. A plain -50 therefore reads the
// same, and "0%" cannot be told from 0.
int GetFieldIntOrPercent(vmstateinfo *L, int t, const char *field, int allowover100, int *out, int *found) {
    FIELD_READER_BEGIN
    if (vm_GetType(L, -1) == VMT_STRING) {
        double value;
        bool percent;
        if (!ParsePercentText(vm_ToString(L, -1), &value, &percent))
            RaiseField(L, field, ERR_PERCENTFORMATSTR);
        // Fractions are dropped before the range check, so "33.3%" ends as -33.
        int n = vm_NumberToInt32(value);
        if (percent) {
            if (n < 0 || (n > 100 && !allowover100)) RaiseField(L, field, ERR_PERCENTFORMATSTR);
            n = -n;
        }
        *out = n;
    } else {
        *out = vm_NumberToInt32(vm_CheckFieldNumber(L, -1, field));
    }
    FIELD_READER_END
}

int GetFieldNumberOrPercent(vmstateinfo *L, int t, const char *field, double base, int allowover100,
                            double *out, int *ispercent, int *found) {
    FIELD_READER_BEGIN
    if (ispercent) *ispercent = 0;
    int type = vm_GetType(L, -1);
    if (type == VMT_NUMBER) {
        *out = vm_ToNumber(L, -1);
    } else if (type == VMT_STRING) {
        double value;
        bool percent;
        if (!ParsePercentText(vm_ToString(L, -1), &value, &percent))
            RaiseField(L, field, ERR_PERCENTFORMATSTR);
        if (percent) {
            if (value < 0 || (value > 100 && !allowover100)) RaiseField(L, field, ERR_PERCENTFORMATSTR);
            // Same rule as in GetNumberOrPercent: "25%" gives 100 with base 400, and 0.25 with
            // *ispercent set when base is 0.
            if (base != 0) {
                value = value * base / 100;
            } else {
                value /= 100;
                if (ispercent) *ispercent = 1;
            }
        }
        *out = value;
    } else {
        RaiseField(L, field, ERR_NUMTABLEARG);
    }
    FIELD_READER_END
}

// If the allocation fails, the result is 0 with *out set to NULL, whereas a nil field leaves *out
// as it was.
int GetFieldStringCopy(vmstateinfo *L, int t, const char *field, int flags, int *linked, char **out,
                       unsigned *length, int *found) {
    t = AbsIndex(L, t);
    if (!PushField(L, t, field)) return 0;
    size_t len = 0;
    const char *s = vm_CheckFieldString(L, -1, &len, field);
    if (linked) *linked = 0;
    if (flags & 3) {
        int isfont = 0;
        const char *name = FindLinkedFile(L, s, (flags & 2) ? 1 : 0, &isfont);
        // Compares pointers, not texts: getting the same pointer back means that no linked file
        // was found. Otherwise the new name replaces the text and has to be measured again.
        if (name != s) {
            if (linked) *linked = 1;
            s = name;
            len = strlen(name);
        }
    }
    // The extra byte holds the terminator. *length does not include it.
    char *copy = static_cast<char *>(ksos_AllocMem(len + 1, 0));
    if (copy) {
        memcpy(copy, s, len);
        copy[len] = 0;
    }
    // Popped only after the copy, since s may point into the string that this stack slot keeps
    // alive.
    vm_SetTop(L, -2);
    *out = copy;
    if (!copy) return 0;
    if (length) *length = static_cast<unsigned>(len);
    if (found) *found = 1;
    return 1;
}

int GetFieldStringBuf(vmstateinfo *L, int t, const char *field, char *buffer, int size, int *found) {
    FIELD_READER_BEGIN
    size_t len = 0;
    const char *s = vm_CheckFieldString(L, -1, &len, field);
    if (size > 0) {
        // Cuts by bytes and always leaves room for the terminator: a size of 8 keeps 7 bytes of a
        // longer text. With a size of 0 or less nothing is written, yet the field still counts as
        // found.
        size_t n = len < size_t(size - 1) ? len : size_t(size - 1);
        memcpy(buffer, s, n);
        buffer[n] = 0;
    }
    FIELD_READER_END
}

// Fills number and handle in the same either-or way as CheckObjectId.
int GetFieldObjectId(vmstateinfo *L, int t, const char *field, ksidinfo *out, int *found) {
    FIELD_READER_BEGIN
    if (vm_GetType(L, -1) == VMT_LIGHTUSERDATA)
        *out = {0, vm_ToUserdata(L, -1)};
    else
        *out = {vm_NumberToInt32(vm_CheckFieldNumber(L, -1, field)), nullptr};
    FIELD_READER_END
}

int GetFieldFourNumbers(vmstateinfo *L, int t, const char *field, double out[4], int *found) {
    FIELD_READER_BEGIN
    if (vm_GetType(L, -1) != VMT_TABLE) RaiseField(L, field, ERR_TABEXPECTED2);
    // The numbers are collected here first, so out changes only when all four elements are good.
    double values[4];
    for (int i = 0; i < 4; i++) {
        // The elements are counted from 0 to 3. The pushed index moves the table to -2, and the
        // pop at the end of the round brings it back to the top.
        vm_PushNumber(L, i);
        vm_GetTable(L, -2);
        if (vm_GetType(L, -1) == VMT_NIL) vm_RaiseError(L, ERR_MISSINGPARAMTR);
        // A text that looks like a number is refused here too, as the type itself is tested.
        if (vm_GetType(L, -1) != VMT_NUMBER) RaiseField(L, field, ERR_NUMTABLEARG);
        values[i] = vm_ToNumber(L, -1);
        vm_SetTop(L, -2);
    }
    memcpy(out, values, sizeof values);
    FIELD_READER_END
}

#undef FIELD_READER_BEGIN
#undef FIELD_READER_END

} // extern "C"

int ArgInt(vmstateinfo *L, int idx) { return vm_CheckInteger(L, idx); }

// The cast keeps the bits: colour 0xFF000000 arrives as -16777216 and becomes 0xFF000000 again.
uint32_t ArgUInt(vmstateinfo *L, int idx) { return static_cast<uint32_t>(vm_CheckInteger(L, idx)); }

// Differs from ArgInt above the signed range: 3000000000 gives 2147483647 here, but -1294967296
// there.
int ArgIntClamped(vmstateinfo *L, int idx) { return vm_NumberToInt32(vm_CheckNumber(L, idx)); }

int64_t ArgInt64(vmstateinfo *L, int idx) { return vm_NumberToInt64(vm_CheckNumber(L, idx)); }

double ArgNumber(vmstateinfo *L, int idx) { return vm_CheckNumber(L, idx); }

// NaN counts as true, as in the machine's own truth test.
bool ArgFlag(vmstateinfo *L, int idx) {
    // Booleans are handled apart, so that the number reader sees only the other types.
    if (vm_GetType(L, idx) == VMT_BOOLEAN) return vm_ToBoolean(L, idx) != 0;
    return vm_CheckNumber(L, idx) != 0;
}

const char *ArgString(vmstateinfo *L, int idx, size_t *len) { return vm_CheckString(L, idx, len); }

int OptArgInt(vmstateinfo *L, int idx, int def) { return vm_OptInteger(L, idx, def); }

uint32_t OptArgUInt(vmstateinfo *L, int idx, uint32_t def) {
    return vm_GetType(L, idx) == VMT_NONE ? def : ArgUInt(L, idx);
}

double OptArgNumber(vmstateinfo *L, int idx, double def) { return vm_OptNumber(L, idx, def); }

bool OptArgFlag(vmstateinfo *L, int idx, bool def) {
    return vm_GetType(L, idx) == VMT_NONE ? def : ArgFlag(L, idx);
}

const char *OptArgString(vmstateinfo *L, int idx, const char *def, size_t *len) {
    return vm_OptString(L, idx, def, len);
}

// Unlike OptArgInt, Nil takes the default here instead of reading as 0.
int OptArgIntNilDefault(vmstateinfo *L, int idx, int def) {
    return ArgIsNone(L, idx) ? def : vm_CheckInteger(L, idx);
}

bool ArgIsNone(vmstateinfo *L, int idx) {
    const int type = vm_GetType(L, idx);
    return type == VMT_NONE || type == VMT_NIL;
}

// A missing library name becomes an empty one, and longer names are cut to 63 bytes. Running out
// of memory is turned into an error code, with the list left as it was.
int RegisterCommandTable(const commandinfo *table, const char *library, const void *owner) {
    try {
        g_commandTables.push_back({table, std::string(library ? library : "").substr(0, 63), owner});
    } catch (...) {
        return ERR_MEM;
    }
    return 0;
}

// Searches the tables in the order of their registration, and the first match wins. The returned
// name belongs to the table, so it is valid only while that table stays loaded.
const char *FindCommandName(vmnativefunc fn) {
    for (const commandtablenode &n : g_commandTables)
        for (const commandinfo *c = n.table; c && c->name; c++)
            if (c->fn == fn) return c->name;
    return nullptr;
}

const char *FindRegisteredCommandName(const char *name) {
    for (const commandtablenode &n : g_commandTables)
        for (const commandinfo *c = n.table; c && c->name; c++)
            if (CompareNoCase(c->name, name) == 0) return c->name;
    return nullptr;
}

void ForgetCommandTables(const void *owner) {
    // Every table with this owner goes, which for NULL means all those registered without one.
    std::erase_if(g_commandTables, [owner](const commandtablenode &n) { return n.owner == owner; });
}

// Swapping with an empty vector releases the storage as well, which clear() would keep. Tables can
// be registered again afterwards.
void FreeCommandTables() { std::vector<commandtablenode>().swap(g_commandTables); }
