// The system library's list and table commands: lists are tables whose items sit at the keys 0, 1,
// 2 ... (their length is the recorded size when the table has one, else the count of items up to
// the first Nil); traversal, copying, joining and the quicksort whose order of equal items scripts
// see.
#include "core/args.h"
#include "core/attrs.h"
#include "services/system/sort.h"
#include "services/system/syscommands.h"
#include "vm/vm_aux.h"
#include "vm/vm_errcodes.h"
#include "vm/vm_number.h"

#include <string>

namespace {

// A command returns at most 999 results; a larger count would read as an error code.
constexpr int kMaxResults = 999;

int AbsIndex(vmstateinfo *L, int idx) {
    return idx < 0 && idx > VM_REGISTRYINDEX ? vm_GetTop(L) + idx + 1 : idx;
}

bool IsNilAt(vmstateinfo *L, int t, int i) {
    vm_RawGetIndex(L, t, i);
    const bool nil = vm_GetType(L, -1) == VMT_NIL;
    vm_SetTop(L, -2);
    return nil;
}

// The length of the list at index 1: its recorded size, else its items up to the first Nil.
int ListLength(vmstateinfo *L) {
    const int n = vm_GetRecordedTableSize(L, 1);
    return n >= 0 ? n : CountListItems(L, 1);
}

void AdjustRecordedSize(vmstateinfo *L, int delta) {
    const int n = vm_GetRecordedTableSize(L, 1);
    if (n >= 0) vm_SetTableSize(L, 1, n + delta);
}

// ---- The quicksort ----

struct sortinfo {
    vmstateinfo *L;
    int t;        // absolute index of the table
    bool usefunc; // the compare function is at t + 1
};

// Whether the value at a comes before the value at b (stack indices, negative from the top).
int Before(const sortinfo &s, int a, int b, bool *before) {
    vmstateinfo *L = s.L;
    a = AbsIndex(L, a);
    b = AbsIndex(L, b);
    if (!s.usefunc) {
        *before = vm_LessThan(L, a, b, 1) != 0;
        return 0;
    }
    vm_PushValue(L, s.t + 1);
    vm_PushValue(L, a);
    vm_PushValue(L, b);
    if (int err = vm_Call(L, 2, 1)) return err;
    // A number (or a numeric string) whose integer part is not 0 means yes; anything else no.
    *before = vm_IsNumber(L, -1) && vm_NumberToInt64(vm_ToNumber(L, -1)) != 0;
    vm_SetTop(L, -2);
    return 0;
}

// Stores the top value at i and the one below it at j, popping both.
void Set2(const sortinfo &s, int i, int j) {
    vm_RawSetIndex(s.L, s.t, i);
    vm_RawSetIndex(s.L, s.t, j);
}

void Get(const sortinfo &s, int i) { vm_RawGetIndex(s.L, s.t, i); }

// Orders item lo against item hi, then the middle one against both (median of three). *m receives
// the middle index. *done is set when the range had at most three items.
int OrderEnds(const sortinfo &s, int lo, int hi, int *m, bool *done) {
    vmstateinfo *L = s.L;
    bool yes;
    Get(s, lo);
    Get(s, hi);
    if (int err = Before(s, -1, -2, &yes)) return err;
    if (yes)
        Set2(s, lo, hi);
    else
        vm_SetTop(L, -3);
    *done = hi - lo == 1;
    if (*done) return 0;
    *m = (lo + hi) / 2;
    Get(s, *m);
    Get(s, lo);
    if (int err = Before(s, -2, -1, &yes)) return err;
    if (yes) {
        Set2(s, *m, lo);
    } else {
        vm_SetTop(L, -2);
        Get(s, hi);
        if (int err = Before(s, -1, -2, &yes)) return err;
        if (yes)
            Set2(s, *m, hi);
        else
            vm_SetTop(L, -3);
    }
    *done = hi - lo == 2;
    return 0;
}

// Partitions lo..hi around the pivot that sits at hi - 1; *pivot receives its final index.
int Partition(const sortinfo &s, int lo, int hi, int *pivot) {
    vmstateinfo *L = s.L;
    int i = lo, j = hi - 1;
    bool yes;
    for (;;) {
        // The pivot is at -1 while the scans run.
        for (;;) {
            Get(s, ++i);
            if (int err = Before(s, -1, -2, &yes)) return err;
            if (!yes) break;
            if (i > hi) return ERR_SORTFUNC;
            vm_SetTop(L, -2);
        }
        for (;;) {
            Get(s, --j);
            if (int err = Before(s, -3, -1, &yes)) return err;
            if (!yes) break;
            if (j < lo) return ERR_SORTFUNC;
            vm_SetTop(L, -2);
        }
        if (j < i) {
            vm_SetTop(L, -4);
            break;
        }
        Set2(s, i, j);
    }
    Get(s, hi - 1);
    Get(s, i);
    Set2(s, hi - 1, i);
    *pivot = i;
    return 0;
}

int SortRange(const sortinfo &s, int lo, int hi) {
    while (lo < hi) {
        int m = 0;
        bool done = false;
        if (int err = OrderEnds(s, lo, hi, &m, &done)) return err;
        if (done) break;
        // The median becomes the pivot at hi - 1.
        Get(s, m);
        vm_PushValue(s.L, -1);
        Get(s, hi - 1);
        Set2(s, m, hi - 1);
        int i = 0;
        if (int err = Partition(s, lo, hi, &i)) return err;
        // Recurse into the smaller part, loop on the larger one.
        if (i - lo < hi - i) {
            if (int err = SortRange(s, lo, i - 1)) return err;
            lo = i + 1;
        } else {
            if (int err = SortRange(s, i + 1, hi)) return err;
            hi = i - 1;
        }
    }
    return 0;
}

// Calls the function at f with key and value (and the userdata at u when u is not 0), one result,
// protected, with the handler nesting raised so that the script's error handler stays out of it.
// 0 with the result pushed, or the call's error.
int CallForEachFunction(vmstateinfo *L, int f, int keyidx, int validx, int u) {
    keyidx = AbsIndex(L, keyidx);
    validx = AbsIndex(L, validx);
    vm_PushValue(L, f);
    vm_PushValue(L, keyidx);
    vm_PushValue(L, validx);
    if (u) vm_PushValue(L, u);
    const int depth = GetRuntimeAttr(RTATTR_CALLBACKDEPTH);
    SetRuntimeAttr(L, RTATTR_CALLBACKDEPTH, 1);
    const int err = vm_ProtectedCall(L, u ? 3 : 2, 1, 0);
    SetRuntimeAttr(L, RTATTR_CALLBACKDEPTH, depth);
    return err;
}

// Deep copy of the table at src into a new table pushed on top. seen (absolute index) maps every
// source table copied so far to its copy, so that a table met again, a cycle included, reuses it.
int DeepCopy(vmstateinfo *L, int src, int seen) {
    if (!vm_EnsureStack(L, 6)) return ERR_STACK;
    vm_NewTable(L);
    const int copy = vm_GetTop(L);
    vm_PushValue(L, src);
    vm_PushValue(L, copy);
    vm_RawSet(L, seen);
    vm_PushNil(L);
    while (vm_Next(L, src)) {
        // key at -2, value at -1
        if (vm_GetType(L, -1) == VMT_TABLE) {
            vm_PushValue(L, -1);
            vm_RawGet(L, seen);
            if (vm_GetType(L, -1) == VMT_NIL) {
                vm_SetTop(L, -2);
                if (int err = DeepCopy(L, vm_GetTop(L), seen)) return err;
            }
            vm_Replace(L, -2);
        }
        vm_PushValue(L, -2);
        vm_Insert(L, -2);
        vm_RawSet(L, copy);
    }
    return 0;
}

} // namespace

int CountListItems(vmstateinfo *L, int flag) {
    int n = 0;
    for (;; n++) {
        vm_RawGetIndex(L, 1, n);
        const int type = vm_GetType(L, -1);
        const bool end =
            type == VMT_NIL || (flag == 0 && type == VMT_STRING && vm_GetStringLength(L, -1) == 0);
        vm_SetTop(L, -2);
        if (end) return n;
    }
}

int SortTableRange(vmstateinfo *L, int t, int usefunction, int lo, int hi) {
    const int top = vm_GetTop(L);
    if (!vm_EnsureStack(L, 40)) return ERR_STACK;
    const sortinfo s{L, AbsIndex(L, t), usefunction != 0};
    const int err = SortRange(s, lo, hi);
    vm_SetTop(L, top);
    return err;
}

namespace syslib {

int Sort(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    vm_CheckTable(L, 1);
    const bool usefunc = !ArgIsNone(L, 2);
    if (usefunc) vm_CheckFunction(L, 2);
    vm_SetTop(L, usefunc ? 2 : 1);
    const int n = CountListItems(L, 0);
    return SortTableRange(L, 1, usefunc, 0, n - 1);
}

int InsertItem(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    vm_CheckTable(L, 1);
    const int len = ListLength(L);
    int pos = OptArgInt(L, 3, -1);
    if (pos < 0 || pos >= len) pos = len;
    for (int i = len - 1; i >= pos; i--) {
        vm_RawGetIndex(L, 1, i);
        vm_RawSetIndex(L, 1, i + 1);
    }
    vm_PushValue(L, 2);
    vm_RawSetIndex(L, 1, pos);
    AdjustRecordedSize(L, 1);
    return 0;
}

int RemoveItem(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    vm_CheckTable(L, 1);
    const int len = ListLength(L);
    int pos = OptArgInt(L, 2, -1);
    if (len == 0) return 0;
    if (pos < 0 || pos >= len) pos = len - 1;
    vm_RawGetIndex(L, 1, pos);
    for (int i = pos; i < len - 1; i++) {
        vm_RawGetIndex(L, 1, i + 1);
        vm_RawSetIndex(L, 1, i);
    }
    vm_PushNil(L);
    vm_RawSetIndex(L, 1, len - 1);
    AdjustRecordedSize(L, -1);
    return 1;
}

int ListItems(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    vm_CheckTable(L, 1);
    vm_PushNumber(L, ListLength(L));
    return 1;
}

int Unpack(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    vm_CheckTable(L, 1);
    const int n = CountListItems(L, 0);
    if (n > kMaxResults || !vm_EnsureStack(L, n)) return ERR_STACK;
    for (int i = 0; i < n; i++) vm_RawGetIndex(L, 1, i);
    return n;
}

int IPairs(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    vm_CheckTable(L, 1);
    if (vm_GetTop(L) == 1) {
        vm_PushString(L, "ipairs");
        vm_GetTable(L, VM_GLOBALSINDEX);
        vm_PushValue(L, 1);
        vm_PushNumber(L, -1);
        return 3;
    }
    const int64_t next = int64_t(ArgInt(L, 2)) + 1;
    if (next > INT32_MAX || IsNilAt(L, 1, int(next))) return 0;
    vm_PushNumber(L, double(next));
    vm_RawGetIndex(L, 1, int(next));
    return 2;
}

int Pairs(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    vm_CheckTable(L, 1);
    vm_PushString(L, "nextitem");
    vm_GetTable(L, VM_GLOBALSINDEX);
    vm_PushValue(L, 1);
    vm_PushNil(L);
    return 3;
}

int NextItem(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    vm_CheckTable(L, 1);
    vm_SetTop(L, 2);
    if (vm_Next(L, 1)) return 2;
    vm_PushNil(L);
    return 1;
}

int CopyTable(vmstateinfo *L) {
    CheckArgs(L, 1, 2, 0, 0);
    vm_CheckTable(L, 1);
    const int shallow = OptArgInt(L, 2, 0);
    vm_SetTop(L, 1);
    if (shallow == 0) {
        vm_NewTable(L); // the copies made so far, by source table
        if (int err = DeepCopy(L, 1, 2)) return err;
        return 1;
    }
    vm_NewTable(L);
    vm_PushNil(L);
    while (vm_Next(L, 1)) {
        vm_PushValue(L, -2);
        vm_Insert(L, -2);
        vm_RawSet(L, 2);
    }
    return 1;
}

int ForEach(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    vm_CheckTable(L, 1);
    vm_CheckFunction(L, 2);
    const int u = vm_GetTop(L) >= 3 ? 3 : 0;
    vm_SetTop(L, 3);
    vm_PushNil(L);
    while (vm_Next(L, 1)) {
        if (int err = CallForEachFunction(L, 2, -2, -1, u)) return err;
        if (vm_GetType(L, -1) != VMT_NIL) return 1;
        vm_SetTop(L, -3);
    }
    return 0;
}

int ForEachI(vmstateinfo *L) {
    CheckArgs(L, 2, 3, 0, 0);
    vm_CheckTable(L, 1);
    vm_CheckFunction(L, 2);
    const int u = vm_GetTop(L) >= 3 ? 3 : 0;
    vm_SetTop(L, 3);
    for (int i = 0;; i++) {
        vm_PushNumber(L, i);
        vm_RawGetIndex(L, 1, i);
        if (vm_GetType(L, -1) == VMT_NIL) return 0;
        if (int err = CallForEachFunction(L, 2, -2, -1, u)) return err;
        if (vm_GetType(L, -1) != VMT_NIL) return 1;
        vm_SetTop(L, 3);
    }
}

int Concat(vmstateinfo *L) {
    CheckArgs(L, 1, 4, 0, 0);
    vm_CheckTable(L, 1);
    size_t seplen = 0;
    const char *sep = OptArgString(L, 2, "", &seplen);
    const int start = OptArgInt(L, 3, 0);
    int end = OptArgInt(L, 4, 0);
    if (end == 0) end = ListLength(L) - 1;
    std::string text;
    for (int64_t i = start; i <= end; i++) {
        vm_RawGetIndex(L, 1, int(i));
        if (!vm_IsString(L, -1)) return ERR_STRINGEXPECTED;
        if (i > start) text.append(sep, seplen);
        const char *item = vm_ToString(L, -1);
        text.append(item, vm_GetStringLength(L, -1));
        vm_SetTop(L, -2);
    }
    vm_PushStringLen(L, text.data(), text.size());
    return 1;
}

int HaveItem(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    vm_CheckTable(L, 1);
    if (vm_GetType(L, 2) == VMT_STRING) {
        std::string key(vm_ToString(L, 2), vm_GetStringLength(L, 2));
        for (char &c : key)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        vm_PushStringLen(L, key.data(), key.size());
    } else {
        vm_PushValue(L, 2);
    }
    vm_RawGet(L, 1);
    vm_PushNumber(L, vm_GetType(L, -1) != VMT_NIL);
    return 1;
}

int TableItems(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    vm_CheckTable(L, 1);
    double n = 0;
    vm_PushNil(L);
    while (vm_Next(L, 1)) {
        n++;
        vm_SetTop(L, -2);
    }
    vm_PushNumber(L, n);
    return 1;
}

int IsTableEmpty(vmstateinfo *L) {
    CheckArgs(L, 1, 1, 0, 0);
    vm_CheckTable(L, 1);
    vm_PushNil(L);
    const bool empty = vm_Next(L, 1) == 0;
    vm_SetTop(L, 1);
    vm_PushNumber(L, empty);
    return 1;
}

int Pack(vmstateinfo *L) {
    const int n = vm_GetTop(L);
    vm_NewTableSized(L, 0, n);
    for (int i = 0; i < n; i++) {
        vm_PushValue(L, i + 1);
        vm_RawSetIndex(L, -2, i);
    }
    return 1;
}

int CreateList(vmstateinfo *L) {
    CheckArgs(L, 0, 0, 0, 0);
    vm_NewTable(L);
    vm_SetTableSize(L, -1, 0);
    return 1;
}

int SetListItems(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    vm_CheckTable(L, 1);
    const int count = ArgInt(L, 2);
    if (count < 0) return ERR_WRONGUSAGE;
    vm_SetTableSize(L, 1, count);
    return 0;
}

int GetItem(vmstateinfo *L) {
    CheckArgs(L, 2, 2, 0, 0);
    vm_CheckTable(L, 1);
    int index = ArgInt(L, 2);
    if (index == -1) index = ListLength(L) - 1;
    vm_RawGetIndex(L, 1, index);
    return 1;
}

} // namespace syslib
