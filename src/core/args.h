// How commands read their arguments and option tables: the argument-count check, object
// identifiers, strings counted in characters, percentages, "#NAME" constant references and the
// readers and writers of named fields of option tables. Readers raise the runtime's error codes with
// the argument's index (%d) or the field's name (%s) as the message argument.
#pragma once

#include "core/objects.h"
#include "vm/vm.h"

#include <cstddef>
#include <cstdint>

extern "C" {

// Checks the number of arguments (max 0 with min > 0, or a negative max: no upper bound) and, when
// version is not 0, that the applet was compiled by version.revision or later.
void CheckArgs(vmstateinfo *L, int min, int max, int version, int revision);

// Object identifiers: a number chosen by the script, or a handle given to it as light userdata.
ksidinfo CheckObjectId(vmstateinfo *L, int idx);
// {number, automatic}: automatic is 1 when the script passed Nil to ask for a handle.
struct newobjectidinfo {
    int number;
    int automatic;
};
newobjectidinfo CheckNewObjectId(vmstateinfo *L, int idx);
int PushObjectId(vmstateinfo *L, const ksidinfo *id);

// A string argument with its length in characters of the encoding (0 ISO-8859-1, 1 UTF-8).
const char *CheckStringArgChars(vmstateinfo *L, int idx, size_t *chars, int encoding, size_t *bytes);
// Byte offset of character position pos in UTF-8 text of len bytes (len when the text is shorter).
size_t Utf8Offset(const char *text, size_t len, size_t pos);
// Pushes count characters from character position start of text.
void PushSubStringChars(vmstateinfo *L, const char *text, size_t start, size_t count, int encoding);

// A number, or a text "n%": with base, n% of it; without, n/100 with *ispercent set.
double GetNumberOrPercent(vmstateinfo *L, int idx, double base, int allowover100, int *ispercent);

// Resolves "#NAME" to the value of the script constant NAME; returns 0 or an error code (not raised).
int ParseConstantRef(vmstateinfo *L, const char *text, int *consumed, const char **string, double *number);

// Field writers: the table is on the top of the stack and stays there.
void SetFieldInt(vmstateinfo *L, const char *field, int value);
void SetFieldUInt(vmstateinfo *L, const char *field, unsigned value);
void SetFieldNumber(vmstateinfo *L, const char *field, double value);
void SetFieldString(vmstateinfo *L, const char *field, const char *value);
void SetFieldObjectId(vmstateinfo *L, const char *field, const ksidinfo *id);

// Pushes t[field] of the table at the absolute index t (with metamethods); false, with nothing left
// pushed, when it is nil.
bool PushField(vmstateinfo *L, int t, const char *field);

// Field readers: 0 and the outputs untouched when the field is nil or absent; else the converted
// value, *found = 1 (found may be NULL) and 1.
int GetFieldInt(vmstateinfo *L, int t, const char *field, int *out, int *found);
int GetFieldUInt(vmstateinfo *L, int t, const char *field, unsigned *out, int *found);
int GetFieldNumber(vmstateinfo *L, int t, const char *field, double *out, int *found);
int GetFieldRef(vmstateinfo *L, int t, const char *field, int *ref, int *found);
int GetFieldFuncRef(vmstateinfo *L, int t, const char *field, int *ref, int *found);
int GetFieldIntOrPercent(vmstateinfo *L, int t, const char *field, int allowover100, int *out, int *found);
int GetFieldNumberOrPercent(vmstateinfo *L, int t, const char *field, double base, int allowover100,
                            double *out, int *ispercent, int *found);
// A copy from the runtime allocator that the caller frees; flag bit 0 maps a file name to the applet's
// linked file of that name, bit 1 to a linked font.
int GetFieldStringCopy(vmstateinfo *L, int t, const char *field, int flags, int *linked, char **out,
                       unsigned *length, int *found);
int GetFieldStringBuf(vmstateinfo *L, int t, const char *field, char *buffer, int size, int *found);
int GetFieldObjectId(vmstateinfo *L, int t, const char *field, ksidinfo *out, int *found);
int GetFieldFourNumbers(vmstateinfo *L, int t, const char *field, double out[4], int *found);

} // extern "C"

// Positional readers: the one way every command reads its arguments (docs/ARCHITECTURE.md, "Reading
// arguments"). Each raises its ERR_ code with the argument's index as %d.
// - Integers follow the machine's integer rule: truncation toward zero, NaN 0, a negative number as a
//   signed 32-bit integer (clamped at -2^31), a non-negative one as unsigned, reduced to its low 32
//   bits (so colours 0xAARRGGBB above 2^31 arrive intact). Commands check ranges themselves.
// - Numbers are the double as given.
// - Flags (True/False): a boolean by its value, anything else read as a number, true when not 0.
// - Strings: a number converts, nil is the empty string.
// - Nil reads as 0 (or ""); an optional argument takes its default only when it is absent. The
//   *NilDefault readers are for the few arguments where Nil itself asks for the default.
// Handles (object identifiers) are read with CheckObjectId and CheckNewObjectId above.
int ArgInt(vmstateinfo *L, int idx);
uint32_t ArgUInt(vmstateinfo *L, int idx);
// Truncation to a signed 32-bit integer that clamps (NaN 0): the conversion of object identifiers,
// and of the few arguments whose command asks for it in place of the integer rule.
int ArgIntClamped(vmstateinfo *L, int idx);
// For the few arguments that a command takes as 64-bit integers (file positions, 64-bit values):
// truncation toward zero, NaN 0, clamped to the 64-bit range.
int64_t ArgInt64(vmstateinfo *L, int idx);
double ArgNumber(vmstateinfo *L, int idx);
bool ArgFlag(vmstateinfo *L, int idx);
const char *ArgString(vmstateinfo *L, int idx, size_t *len = nullptr);
int OptArgInt(vmstateinfo *L, int idx, int def);
uint32_t OptArgUInt(vmstateinfo *L, int idx, uint32_t def);
double OptArgNumber(vmstateinfo *L, int idx, double def);
bool OptArgFlag(vmstateinfo *L, int idx, bool def);
const char *OptArgString(vmstateinfo *L, int idx, const char *def, size_t *len = nullptr);
int OptArgIntNilDefault(vmstateinfo *L, int idx, int def);
// True when the argument is absent or Nil.
bool ArgIsNone(vmstateinfo *L, int idx);

// The registry of command tables: which library owns which table (for error messages). A table that
// lives in a plugin names the plugin as its owner, and is forgotten before the plugin is unloaded.
int RegisterCommandTable(const commandinfo *table, const char *library, const void *owner = nullptr);
void ForgetCommandTables(const void *owner);
// The registered name of a native function, or NULL.
const char *FindCommandName(vmnativefunc fn);
// The name as registered of a command whose name equals name without regard to case, or NULL.
const char *FindRegisteredCommandName(const char *name);
void FreeCommandTables();
