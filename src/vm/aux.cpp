// The auxiliary library: argument checks, the registry by string key, references, named metatables,
// recorded table sizes and the string builder, all on top of the native stack API.
#include "vm/vm_aux.h"

#include "vm/internal/call.h"
#include "vm/internal/object.h"
#include "vm/internal/value.h"
#include "vm/vm_errcodes.h"

#include <cstring>

namespace {

// The argument number is recorded before the raise, if the runtime has supplied the hook for it.
// As this never returns, the checks below need no path for the time after a failure.
[[noreturn]] void ArgError(vmstateinfo *L, int idx, int code) {
    if (vm_Runtime.seterrornumber) vm_Runtime.seterrornumber(idx);
    vm_RaiseError(L, code);
}

[[noreturn]] void FieldError(vmstateinfo *L, const char *field, int code) {
    vm_SetErrorArgument(field);
    vm_RaiseError(L, code);
}

// A number, a numeric string or nil (0); false when the value is none of them.
bool ReadNumber(vmstateinfo *L, int idx, double *out) {
    if (vm_GetType(L, idx) == VMT_NONE || !vm_IsNumber(L, idx)) return false;
    *out = vm_ToNumber(L, idx);
    return true;
}

bool ReadString(vmstateinfo *L, int idx, const char **out, size_t *len) {
    int t = vm_GetType(L, idx);
    if (t != VMT_STRING && t != VMT_NUMBER && t != VMT_NIL) return false;
    *out = vm_ToString(L, idx);
    // The length is read after vm_ToString, which has by then turned a number or nil in the slot
    // into a string.
    if (len) *len = vm_GetStringLength(L, idx);
    return true;
}

// Makes an index immune to later pushes: with five values on the stack, -1 becomes 5. Positive
// indices and those of the registry, the globals and upvalues do not depend on the top and pass
// unchanged.
int AbsIndex(vmstateinfo *L, int idx) {
    return (idx < 0 && idx > VM_REGISTRYINDEX) ? vm_GetTop(L) + idx + 1 : idx;
}

} // namespace

extern "C" {

double vm_CheckNumber(vmstateinfo *L, int idx) {
    double n;
    if (!ReadNumber(L, idx, &n)) ArgError(L, idx, ERR_NUMEXPECTED);
    return n;
}

int vm_CheckInteger(vmstateinfo *L, int idx) { return vm_NumberToInteger(vm_CheckNumber(L, idx)); }

// The default applies only when the argument is absent. An explicit nil is a value and goes on to
// vm_CheckNumber.
double vm_OptNumber(vmstateinfo *L, int idx, double def) {
    return vm_GetType(L, idx) == VMT_NONE ? def : vm_CheckNumber(L, idx);
}

int vm_OptInteger(vmstateinfo *L, int idx, int def) {
    return vm_GetType(L, idx) == VMT_NONE ? def : vm_CheckInteger(L, idx);
}

const char *vm_CheckString(vmstateinfo *L, int idx, size_t *len) {
    const char *s;
    if (!ReadString(L, idx, &s, len)) ArgError(L, idx, ERR_STREXPECTED);
    return s;
}

const char *vm_OptString(vmstateinfo *L, int idx, const char *def, size_t *len) {
    if (vm_GetType(L, idx) == VMT_NONE) {
        // The length of the default is reported too, with 0 for a null default, so a caller can
        // rely on len in both cases.
        if (len) *len = def ? strlen(def) : 0;
        return def;
    }
    return vm_CheckString(L, idx, len);
}

// The cases need no break because ArgError does not return. Types without a case of their own,
// threads included, raise the userdata error; vm_CheckThread has the specific one.
int vm_CheckType(vmstateinfo *L, int idx, int type) {
    if (vm_GetType(L, idx) == type) return type;
    switch (type) {
    case VMT_NUMBER: ArgError(L, idx, ERR_NUMEXPECTED);
    case VMT_STRING: ArgError(L, idx, ERR_STREXPECTED);
    case VMT_TABLE: ArgError(L, idx, ERR_TABEXPECTED);
    case VMT_FUNCTION: ArgError(L, idx, ERR_FUNCEXPECTED);
    default: ArgError(L, idx, ERR_UDEXPECTED);
    }
}

int vm_CheckTable(vmstateinfo *L, int idx) {
    if (vm_GetType(L, idx) != VMT_TABLE) ArgError(L, idx, ERR_TABEXPECTED);
    return VMT_TABLE;
}

int vm_CheckFunction(vmstateinfo *L, int idx) {
    if (vm_GetType(L, idx) != VMT_FUNCTION) ArgError(L, idx, ERR_FUNCEXPECTED);
    return VMT_FUNCTION;
}

void vm_CheckThread(vmstateinfo *L, int idx) {
    if (vm_GetType(L, idx) != VMT_THREAD) ArgError(L, idx, ERR_THREADEXPECTED);
}

void *vm_CheckUserdata(vmstateinfo *L, int idx) {
    if (!vm_IsUserdata(L, idx)) ArgError(L, idx, ERR_UDEXPECTED);
    return vm_ToUserdata(L, idx);
}

// The index says where the field's value lies on the stack, which would mean nothing to the user,
// so the error carries the field's name instead.
double vm_CheckFieldNumber(vmstateinfo *L, int idx, const char *field) {
    double n;
    if (!ReadNumber(L, idx, &n)) FieldError(L, field, ERR_NUMTABLEARG);
    return n;
}

int vm_CheckFieldInteger(vmstateinfo *L, int idx, const char *field) {
    return vm_NumberToInteger(vm_CheckFieldNumber(L, idx, field));
}

const char *vm_CheckFieldString(vmstateinfo *L, int idx, size_t *len, const char *field) {
    const char *s;
    if (!ReadString(L, idx, &s, len)) FieldError(L, field, ERR_STRTABLEARG);
    return s;
}

// Nothing is raised for a wrong type: the code goes to err, which is also set to 0 on success, and
// the result is then 0.
double vm_GetCallbackNumber(vmstateinfo *L, int idx, int *err) {
    double n = 0;
    *err = ReadNumber(L, idx, &n) ? 0 : ERR_NUMCALLBACK;
    return n;
}

const char *vm_GetCallbackString(vmstateinfo *L, int idx, size_t *len, int *err) {
    const char *s = nullptr;
    *err = ReadString(L, idx, &s, len) ? 0 : ERR_STRCALLBACK;
    return *err ? nullptr : s;
}

// The lookup replaces the key with the value and the value is popped again, so the stack ends as
// it began. A missing key gives a null pointer.
void *vm_GetRegistryPointer(vmstateinfo *L, const char *key) {
    vm_PushString(L, key);
    vm_RawGet(L, VM_REGISTRYINDEX);
    void *p = vm_ToUserdata(L, -1);
    vm_SetTop(L, -2);
    return p;
}

// There are three kinds of answer: text for a string or number, an empty text for a missing key,
// and a null pointer for other types. The text of a number is overwritten by the next call that
// reads a number, so it must be used or copied before that.
const char *vm_GetRegistryString(vmstateinfo *L, const char *key) {
    vm_PushString(L, key);
    vm_RawGet(L, VM_REGISTRYINDEX);
    const char *s = nullptr;
    switch (vm_GetType(L, -1)) {
    case VMT_NIL: s = ""; break;
    case VMT_STRING: s = vm_ToString(L, -1); break; // stays alive in the registry
    case VMT_NUMBER: {
        // The registry keeps the number: its text lives in a buffer of the machine's main thread.
        static char text[32];
        vm_NumberToText(vm_ToNumber(L, -1), text);
        s = text;
        break;
    }
    default: break;
    }
    vm_SetTop(L, -2);
    return s;
}

double vm_GetRegistryNumber(vmstateinfo *L, const char *key) {
    vm_PushString(L, key);
    vm_RawGet(L, VM_REGISTRYINDEX);
    double n = vm_GetType(L, -1) == VMT_NUMBER ? vm_ToNumber(L, -1) : 0;
    vm_SetTop(L, -2);
    return n;
}

void vm_SetRegistryPointer(vmstateinfo *L, const char *key, void *p) {
    vm_PushString(L, key);
    vm_PushLightUserdata(L, p);
    vm_SetTable(L, VM_REGISTRYINDEX);
}

// A null s is pushed as nil, which removes the entry.
void vm_SetRegistryString(vmstateinfo *L, const char *key, const char *s) {
    vm_PushString(L, key);
    vm_PushString(L, s);
    vm_SetTable(L, VM_REGISTRYINDEX);
}

void vm_SetRegistryNumber(vmstateinfo *L, const char *key, double n) {
    vm_PushString(L, key);
    vm_PushNumber(L, n);
    vm_SetTable(L, VM_REGISTRYINDEX);
}

// ---- references ----

int vm_CreateRef(vmstateinfo *L, int t) {
    // The index is fixed while the value to store is still the top one, since the pushes below
    // would shift a relative index.
    t = AbsIndex(L, t);
    // Nil gets no slot: it is popped and -1 returned, which vm_ReleaseRef ignores.
    if (vm_GetType(L, -1) == VMT_NIL) {
        vm_SetTop(L, -2);
        return -1;
    }
    // Key 1 heads a list of free keys, each free key holding the next one. After releasing 3 and
    // then 5, key 1 holds 5 and key 5 holds 3, so the next reference is 5 and then 3. A nil or 0
    // at key 1 means that the list is empty.
    vm_RawGetIndex(L, t, 1);
    int ref = static_cast<int>(vm_NumberToInt32(vm_ToNumber(L, -1)));
    vm_SetTop(L, -2);
    if (ref != 0) {
        vm_RawGetIndex(L, t, ref); // the next free key
        vm_RawSetIndex(L, t, 1);
    } else {
        int n = vm_GetTableSize(L, t);
        // Keys 1 and 2 are never handed out: 1 is the list head, and in the registry 2 holds the
        // size table. An empty table thus starts at 3, and the size recorded below makes the next
        // new key 4.
        ref = (n > 2 ? n : 2) + 1;
        vm_SetTableSize(L, t, ref);
    }
    vm_RawSetIndex(L, t, ref);
    return ref;
}

// The key must be released once only. A second release would make the free list point back at
// itself and hand the same key to two owners.
void vm_ReleaseRef(vmstateinfo *L, int t, int ref) {
    if (ref < 0) return;
    t = AbsIndex(L, t);
    vm_RawGetIndex(L, t, 1);
    vm_RawSetIndex(L, t, ref);
    vm_PushNumber(L, ref);
    vm_RawSetIndex(L, t, 1);
}

// ---- metatables ----

int vm_NewMetatable(vmstateinfo *L, const char *name) {
    // An existing entry under the name stays on the stack and the result is 0, so the caller finds
    // a value on top in both cases.
    vm_GetNamedMetatable(L, name);
    if (vm_GetType(L, -1) != VMT_NIL) return 0;
    vm_SetTop(L, -2);
    vm_NewTable(L);
    vm_PushString(L, name);
    vm_PushValue(L, -2);
    vm_RawSet(L, VM_REGISTRYINDEX);
    // The registry gets the reverse entry as well, metatable to name, which vm_CheckUserdataType
    // looks up.
    vm_PushValue(L, -1);
    vm_PushString(L, name);
    vm_RawSet(L, VM_REGISTRYINDEX);
    return 1;
}

void vm_GetNamedMetatable(vmstateinfo *L, const char *name) {
    vm_PushString(L, name);
    vm_RawGet(L, VM_REGISTRYINDEX);
}

// A mismatch gives a null pointer and raises nothing, so the choice of error is left to the
// caller. Light userdata does not qualify.
void *vm_CheckUserdataType(vmstateinfo *L, int idx, const char *name) {
    idx = AbsIndex(L, idx);
    if (vm_GetType(L, idx) != VMT_USERDATA || !vm_GetMetatable(L, idx)) return nullptr;
    vm_RawGet(L, VM_REGISTRYINDEX); // the name the metatable is registered under
    const char *tn = vm_GetType(L, -1) == VMT_STRING ? vm_ToString(L, -1) : nullptr;
    bool match = tn && strcmp(tn, name) == 0;
    vm_SetTop(L, -2);
    return match ? vm_ToUserdata(L, idx) : nullptr;
}

// On success only the field is left on the stack, as the metatable under it is removed. On 0
// nothing is left.
int vm_GetMetaField(vmstateinfo *L, int idx, const char *event) {
    if (!vm_GetMetatable(L, idx)) return 0;
    vm_PushString(L, event);
    vm_RawGet(L, -2);
    if (vm_GetType(L, -1) == VMT_NIL) {
        vm_SetTop(L, -3);
        return 0;
    }
    vm_Remove(L, -2);
    return 1;
}

int vm_CallMetaMethod(vmstateinfo *L, int idx, const char *event) {
    // The index is made absolute because the method pushed next would shift it, and the object
    // itself is the call's one argument.
    idx = AbsIndex(L, idx);
    if (!vm_GetMetaField(L, idx, event)) return 0;
    vm_PushValue(L, idx);
    vm_Call(L, 1, 1);
    return 1;
}

// ---- table sizes ----

void vm_PushSizeTable(vmstateinfo *L) {
    vm_RawGetIndex(L, VM_REGISTRYINDEX, 2);
    if (vm_GetType(L, -1) != VMT_NIL) return;
    vm_SetTop(L, -2);
    vm_NewTable(L);
    vm_PushValue(L, -1);
    // The size table serves as its own metatable, so the mode set below applies to itself. Its
    // keys are weak: recording a size does not keep a table alive.
    vm_SetMetatable(L, -2);
    vm_PushString(L, "__mode");
    vm_PushString(L, "k");
    vm_RawSet(L, -3);
    vm_PushValue(L, -1);
    vm_RawSetIndex(L, VM_REGISTRYINDEX, 2);
}

void vm_SetTableSize(vmstateinfo *L, int t, int n) {
    // Needed before the size table is pushed, as a relative index would then name a different
    // slot.
    t = AbsIndex(L, t);
    vm_PushSizeTable(L);
    vm_PushValue(L, t);
    vm_PushNumber(L, n);
    vm_RawSet(L, -3);
    vm_SetTop(L, -2);
}

int vm_GetRecordedTableSize(vmstateinfo *L, int t) {
    t = AbsIndex(L, t);
    vm_PushSizeTable(L);
    vm_PushValue(L, t);
    vm_RawGet(L, -2);
    int n = vm_GetType(L, -1) == VMT_NUMBER ? vm_NumberToInt32(vm_ToNumber(L, -1)) : -1;
    // Pops both the looked-up value and the size table.
    vm_SetTop(L, -3);
    return n;
}

// A recorded size wins over the contents. Without one the count stops at the first nil, so a table
// with values at 1, 2 and 4 has size 2.
int vm_GetTableSize(vmstateinfo *L, int t) {
    t = AbsIndex(L, t);
    int n = vm_GetRecordedTableSize(L, t);
    if (n >= 0) return n;
    for (n = 0;; n++) {
        vm_RawGetIndex(L, t, n + 1);
        bool present = vm_GetType(L, -1) != VMT_NIL;
        vm_SetTop(L, -2);
        if (!present) return n;
    }
}

// ---- string builder ----

namespace {
size_t BufferUsed(const vmbufferinfo *b) { return size_t(b->p - b->buffer); }

// The level counts the finished pieces lying on top of the stack, so it must grow with each push
// here. Code that uses a builder has to leave the stack balanced between calls, or the pieces are
// no longer on top.
bool EmptyBuffer(vmbufferinfo *b) {
    size_t l = BufferUsed(b);
    if (l == 0) return false;
    vm_PushStringLen(b->L, b->buffer, l);
    b->p = b->buffer;
    b->lvl++;
    return true;
}

// Merges a long top piece with the shorter ones below it, keeping about ten pieces at most.
void AdjustStack(vmbufferinfo *b) {
    if (b->lvl <= 1) return;
    vmstateinfo *L = b->L;
    int toget = 1;
    size_t toplen = vm_GetStringLength(L, -1);
    // With pieces of 100, 30, 20 and 40 on top, 40 exceeds 20 and makes 60, which exceeds 30 and
    // makes 90, which does not exceed 100. Three pieces are joined and the level falls from 4 to
    // 2. Short pieces are so gathered before they touch a long one, which spares repeated copying.
    do {
        size_t l = vm_GetStringLength(L, -(toget + 1));
        if (b->lvl - toget + 1 >= 10 || toplen > l) {
            toplen += l;
            toget++;
        } else {
            break;
        }
    } while (toget < b->lvl);
    vm_Concat(L, toget);
    b->lvl = b->lvl - toget + 1;
}
} // namespace

char *vm_InitBuffer(vmstateinfo *L, vmbufferinfo *b) {
    b->L = L;
    b->p = b->buffer;
    b->lvl = 0;
    return b->buffer;
}

// The returned buffer is empty and has the full VM_BUFFERSIZE free. Bytes written into it count
// only once b->p has been moved past them.
char *vm_PrepareBuffer(vmbufferinfo *b) {
    if (EmptyBuffer(b)) AdjustStack(b);
    return b->buffer;
}

void vm_AddBufferBytes(vmbufferinfo *b, const char *s, size_t len) {
    while (len > 0) {
        // A full buffer is flushed only when more bytes are still to come, so text that fits
        // exactly stays in the buffer.
        if (BufferUsed(b) == VM_BUFFERSIZE) vm_PrepareBuffer(b);
        size_t room = VM_BUFFERSIZE - BufferUsed(b);
        size_t n = len < room ? len : room;
        memcpy(b->p, s, n);
        b->p += n;
        s += n;
        len -= n;
    }
}

void vm_AddBufferString(vmbufferinfo *b, const char *s) { vm_AddBufferBytes(b, s, strlen(s)); }

void vm_AddBufferValue(vmbufferinfo *b) {
    vmstateinfo *L = b->L;
    size_t vl = 0;
    const char *s = vm_ToString(L, -1);
    vl = vm_GetStringLength(L, -1);
    // The value is popped only after the copy, since its place on the stack keeps the text alive.
    if (s && vl <= VM_BUFFERSIZE - BufferUsed(b)) {
        memcpy(b->p, s, vl);
        b->p += vl;
        vm_SetTop(L, -2);
    } else {
        if (EmptyBuffer(b)) vm_Insert(L, -2); // the finished piece goes below the value
        // The value itself becomes a piece; the flushed text was already counted by EmptyBuffer.
        b->lvl++;
        AdjustStack(b);
    }
}

void vm_PushBufferResult(vmbufferinfo *b) {
    EmptyBuffer(b);
    vm_Concat(b->L, b->lvl);
    // The joined string is now the only piece left on the stack.
    b->lvl = 1;
}

// The list must end with a null pointer. The comparison is exact, case included, and the first
// match wins.
int vm_FindStringInList(const char *text, const char *const *list) {
    for (int i = 0; list[i]; i++)
        if (strcmp(list[i], text) == 0) return i;
    return -1;
}

} // extern "C"
