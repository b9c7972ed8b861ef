// The system library's value commands: type tests, the choice IIf, metatables, raw access, the
// collector's figures and threshold, constants by name, pointer arithmetic on userdata, and
// coroutines.
#include "core/args.h"
#include "core/shownobjects.h"
#include "services/system/syscommands.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"

#include <cstdint>

namespace {

// A command returns at most 999 results; a larger count would read as an error code.
constexpr int kMaxResults = 999;

// The type numbers of GetType (the NIL, NUMBER ... constants); booleans and others give -1.
int TypeNumber(int vmtype) {
    switch (vmtype) {
    case VMT_NIL: return 0;
    case VMT_NUMBER: return 2;
    case VMT_STRING: return 3;
    case VMT_TABLE: return 4;
    case VMT_FUNCTION: return 5;
    case VMT_USERDATA: return 8;
    case VMT_LIGHTUSERDATA: return 9;
    case VMT_THREAD: return 10;
    default: return -1;
    }
}

// The "__metatable" field of the metatable of the value at idx pushed, when it has one: true.
bool PushProtectedField(vmstateinfo *L, int idx) {
    if (!vm_GetMetatable(L, idx)) return false;
    vm_PushString(L, "__metatable");
    // The raw read looks in the metatable itself and takes the pushed name's place on the stack
    // with the field's value or nil.
    vm_RawGet(L, -2);
    if (vm_GetType(L, -1) != VMT_NIL) {
        // Dropping the metatable from under the field leaves exactly one new value, which
        // GetMetaTable returns as its result.
        vm_Remove(L, -2);
        return true;
    }
    // Takes off the nil and the metatable, so a false result leaves the stack as the caller had
    // it.
    vm_SetTop(L, -3);
    return false;
}

// Shared by both pointer commands, with sign 1 or -1. The result is a light userdata even when a
// full userdata came in, and the distance counts bytes.
int MovePointer(vmstateinfo *L, int sign) {
    CheckArgs(L, 2, 2, 0, 0);
    const int type = vm_GetType(L, 1);
    // Both kinds of userdata go straight on; the checker sees just the values of other types.
    if (type != VMT_USERDATA && type != VMT_LIGHTUSERDATA) vm_CheckUserdata(L, 1);
    const auto address = reinterpret_cast<uintptr_t>(vm_ToUserdata(L, 1));
    const int64_t n = ArgInt(L, 2);
    // The unsigned sum wraps, so a negative distance works as a subtraction: sign -1 and n 4 add
    // uintptr_t(-4), which gives the address less 4.
    vm_PushLightUserdata(L, reinterpret_cast<void *>(address + uintptr_t(sign * n)));
    return 1;
}

} // namespace

namespace syslib {

// Scripts see the fixed numbers of TypeNumber, not the machine's own VMT_ values.
int GetType(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    vm_PushNumber(L, TypeNumber(vm_GetType(L, 1)));
    return 1;
}

// Both choices are already on the stack when the command runs, so it merely picks one. Strings go
// by length, not content: "0" has length 1 and selects the second argument, "" selects the third.
int IIf(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    bool first;
    switch (vm_GetType(L, 1)) {
    case VMT_NIL: first = false; break;
    case VMT_NUMBER: first = vm_ToNumber(L, 1) != 0; break;
    case VMT_STRING: first = vm_GetStringLength(L, 1) != 0; break;
    // Tables, functions, booleans and the rest are refused with an error code rather than counted
    // as true.
    default: return ERR_WRONGDTYPE;
    }
    vm_PushValue(L, first ? 2 : 3);
    return 1;
}

int SetMetaTable(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    vm_CheckTable(L, 1);
    const int type = vm_GetType(L, 2);
    if (type != VMT_NIL && type != VMT_TABLE) return ERR_TABLEORNIL;
    // A "__metatable" field locks the present metatable, so this test has to come before the
    // change.
    if (PushProtectedField(L, 1)) return ERR_PROTMETATABLE;
    // The new metatable or nil must be on top for the call that sets it; the table in slot 1 is
    // then the result.
    vm_SetTop(L, 2);
    vm_SetMetatable(L, 1);
    return 1;
}

int GetMetaTable(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // The protecting field's value stands in for the metatable, so a script does not get hold of
    // the locked table itself.
    if (PushProtectedField(L, 1)) return 1;
    if (!vm_GetMetatable(L, 1)) vm_PushNil(L);
    return 1;
}

int RawEqual(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    vm_PushNumber(L, vm_RawEqual(L, 1, 2));
    return 1;
}

int RawGet(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    vm_CheckTable(L, 1);
    // Puts the key on top, where the raw read expects it and leaves the value.
    vm_SetTop(L, 2);
    vm_RawGet(L, 1);
    return 1;
}

int RawSet(vmstateinfo *L) {
    CheckArgs(L, 3, 3, 0, 0);
    vm_CheckTable(L, 1);
    // Key and value must be the top two entries; the raw write takes them, and the table remains
    // as the result.
    vm_SetTop(L, 3);
    vm_RawSet(L, 1);
    return 1;
}

int GCInfo(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_PushNumber(L, vm_GetGCCount(L));
    vm_PushNumber(L, vm_GetGCThreshold(L));
    return 2;
}

// After the machine's collection, the objects that were kept only while layers showed them go too.
int CollectGarbage(vmstateinfo *L) {
    CheckArgs(L, 0, 1, 0, 0);
    vm_SetGCThreshold(L, OptArgInt(L, 1, 0));
    PurgePendingObjects(L, SHOWN_BRUSH | SHOWN_ANIM | SHOWN_TEXTOBJECT | SHOWN_BGPIC | SHOWN_VIDEO);
    return 0;
}

int GetConstant(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    const char *name = ArgString(L, 1);
    const char *string = nullptr;
    double number = 0;
    // A failed lookup returns its code before anything is pushed. After success, a string still
    // null means that the constant is a number.
    if (int err = ParseConstantRef(L, name, nullptr, &string, &number)) return err;
    if (string)
        vm_PushString(L, string);
    else
        vm_PushNumber(L, number);
    return 1;
}

int IsNil(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    // The comparison is pushed as a number, 1 or 0, not as a boolean.
    vm_PushNumber(L, vm_GetType(L, 1) == VMT_NIL);
    return 1;
}

int IncreasePointer(vmstateinfo *L) { return MovePointer(L, 1); }
int DecreasePointer(vmstateinfo *L) { return MovePointer(L, -1); }

int CreateCoroutine(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    vm_CheckFunction(L, 1);
    vmstateinfo *co = vm_NewThread(L);
    // The new thread already lies on this stack. A copy of the function goes on top of it and
    // moves over to the coroutine, which leaves the thread on top as the one result.
    vm_PushValue(L, 1);
    vm_MoveValues(L, co, 1);
    return 1;
}

int ResumeCoroutine(vmstateinfo *L) {
    CheckArgs(L, 1, -1, 0, 0);
    vm_CheckThread(L, 1);
    vmstateinfo *co = vm_ToThread(L, 1);
    // Slot 1 holds the coroutine and the rest are its arguments: with a top of 3, two values move
    // across.
    const int nargs = vm_GetTop(L) - 1;
    if (!vm_EnsureStack(co, nargs)) return ERR_STACK;
    vm_MoveValues(L, co, nargs);
    if (int err = vm_Resume(co, nargs)) return err;
    const int nresults = vm_GetTop(co);
    // The limit and the room on this stack are checked before the move, because the count is also
    // the command's return value.
    if (nresults > kMaxResults || !vm_EnsureStack(L, nresults)) return ERR_STACK;
    vm_MoveValues(co, L, nresults);
    return nresults;
}

// All arguments become the values handed to the resumer. The result of vm_Yield has to be returned
// directly as the command's own.
int YieldCoroutine(vmstateinfo *L) { return vm_Yield(L, vm_GetTop(L)); }

int GetCoroutineStatus(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    vm_CheckThread(L, 1);
    switch (vm_CoroutineStatus(L, vm_ToThread(L, 1))) {
    case VM_CO_RUNNING: vm_PushNumber(L, 0); break;
    case VM_CO_DEAD: vm_PushNumber(L, 2); break;
    // Any state other than running or dead gives 1.
    default: vm_PushNumber(L, 1); break;
    }
    return 1;
}

} // namespace syslib
