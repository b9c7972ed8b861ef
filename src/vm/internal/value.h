// Value semantics of the virtual machine: the truth test, conversions between numbers and texts, the
// checked conversions of numbers to integers, the number rules of the arithmetic instructions,
// equality and ordering, concatenation, and the metamethod look-ups and chains.
// Only src/vm/ includes this header.
#pragma once

#include "vm/internal/object.h"
#include "vm/internal/table.h"
#include "vm/vm_number.h"

#include <cstdarg>
#include <cstdint>

// Metamethod events, indexed like the interned event names of the global record.
enum vmevent : int {
    VM_TM_INDEX = 0,
    VM_TM_NEWINDEX = 1,
    VM_TM_GC = 2,
    VM_TM_MODE = 3,
    VM_TM_EQ = 4,
    VM_TM_ADD = 5,
    VM_TM_SUB = 6,
    VM_TM_MUL = 7,
    VM_TM_DIV = 8,
    VM_TM_DIVINT = 9,
    VM_TM_MOD = 10,
    VM_TM_LSH = 11,
    VM_TM_RSH = 12,
    VM_TM_OR = 13,
    VM_TM_AND = 14,
    VM_TM_XOR = 15,
    VM_TM_POW = 16,
    VM_TM_UNM = 17,
    VM_TM_NOT = 18,
    VM_TM_LT = 19,
    VM_TM_LE = 20,
    VM_TM_CONCAT = 21,
    VM_TM_CALL = 22,
};

// The script's truth test: nil, false, a number equal to 0 and the empty string are false.
inline bool vm_IsFalse(const vmvalueinfo *o) {
    switch (o->tt) {
    case VMT_NIL: return true;
    case VMT_BOOLEAN: return o->value.b == 0;
    case VMT_NUMBER: return o->value.n == 0;
    case VMT_STRING: return reinterpret_cast<const vmstringinfo *>(o->value.gc)->data()[0] == '\0';
    default: return false;
    }
}

// ---- numbers and texts ----

// 1 when the whole text (leading and trailing white space allowed) is a number: "0x" (with at least
// one more character) or "$" introduce a hexadecimal integer, anything else is read as a C-locale
// decimal number.
int vm_StringToNumber(const char *text, double *result);
// A number itself, a string that converts (written to scratch), nil as 0 (in scratch); else NULL.
const vmvalueinfo *vm_ValueToNumber(const vmvalueinfo *v, vmvalueinfo *scratch);
// Replaces a number by its "%.14g" text and nil by the empty string; 1 when converted, 0 for every
// other type (strings included).
int vm_ValueToString(vmstateinfo *L, vmvalueinfo *v);
// Writes the "%.14g" text of n (C locale) into buf, which holds at least 32 bytes; returns the length.
int vm_NumberToText(double n, char *buf);
// Pushes the text of a format with %s, %d, %f, %c and %%; returns the pushed text.
const char *vm_FormatPushV(vmstateinfo *L, const char *format, va_list args);

// ---- arithmetic ----

// The number rules of the arithmetic instructions for event VM_TM_ADD .. VM_TM_POW; raises
// ERR_ZERODIVISION for a zero divisor of DIV and a divisor with |c| < 1 in IDIV and MOD.
double vm_ArithNumbers(vmstateinfo *L, int event, double b, double c);
// Arithmetic when an operand is not a number: coercion of numeric strings and nil, then the
// event's metamethod of b or c; ERR_WRONGOP without one. result may be a stack slot.
void vm_ArithFallback(vmstateinfo *L, vmvalueinfo *result, const vmvalueinfo *b, const vmvalueinfo *c,
                      int event);
// NEG and BNOT of a value that is not a number.
void vm_UnaryFallback(vmstateinfo *L, vmvalueinfo *result, const vmvalueinfo *operand, int event);

// ---- comparisons ----
int vm_EqualValues(vmstateinfo *L, const vmvalueinfo *a, const vmvalueinfo *b);
int vm_LessThanValues(vmstateinfo *L, const vmvalueinfo *a, const vmvalueinfo *b, int collate);
int vm_LessEqualValues(vmstateinfo *L, const vmvalueinfo *a, const vmvalueinfo *b);

// ---- concatenation ----
// Concatenates total values ending at the stack slot last; the result is left in the first of them.
void vm_ConcatValues(vmstateinfo *L, int total, vmvalueinfo *last);

// ---- metamethods and the index chains ----

// The metamethod of a table or userdata, or the static nil value.
const vmvalueinfo *vm_GetEventMethod(vmstateinfo *L, const vmvalueinfo *o, int event);
// For events 0..4: the metamethod or NULL; remembers an absent entry in the metatable's flags.
inline const vmvalueinfo *vm_GetCachedEvent(vmtableinfo *mt, int event, vmstringinfo *name) {
    const vmvalueinfo *v = vm_TableGetStringInline(mt, name);
    if (v->tt == VMT_NIL) {
        mt->flags = uint8_t(mt->flags | (1u << event));
        return nullptr;
    }
    return v;
}
inline const vmvalueinfo *vm_FastEvent(vmstateinfo *L, vmtableinfo *mt, int event) {
    if (mt == nullptr || (mt->flags & (1u << event))) return nullptr;
    return vm_GetCachedEvent(mt, event, L->global->eventname[event]);
}

// Reads t[key] through the "__index" chain; step counts the chain links already followed. Answers
// the static nil value when the chain ends without a value; a value computed by a function is held
// in the slot just above the top and must be copied at once.
const vmvalueinfo *vm_GetTableValue(vmstateinfo *L, const vmvalueinfo *t, const vmvalueinfo *key, int step);
// t[key] = value through the "__newindex" chain.
void vm_SetTableValue(vmstateinfo *L, const vmvalueinfo *t, const vmvalueinfo *key, const vmvalueinfo *value);
// Calls f(a, b) for one result and answers it (used for metamethods; the result is copied out).
vmvalueinfo vm_CallMetaResult(vmstateinfo *L, const vmvalueinfo *f, const vmvalueinfo *a,
                              const vmvalueinfo *b);
// Truth of a comparison metamethod's result: nil is false, a number is true unless 0, all else true.
inline bool vm_MetaTruth(const vmvalueinfo *o) {
    if (o->tt == VMT_NIL) return false;
    if (o->tt == VMT_NUMBER) return o->value.n != 0;
    return true;
}
