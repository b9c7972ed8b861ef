// The interpreter on five small programs, each assembled and run by the machine as a script would
// be: recursive fib(32), a numeric loop of 1e7 additions, filling a table with 1e6 elements and
// summing them, building 200000 formatted strings, and 1e6 method calls through "__index".
// bench/compare.sh runs the same algorithms in the peer interpreters and prints the time ratios.
#include "ksasm/ksasm.h"
#include "platform/os/ksos_allocpolicy.h"
#include "vm/internal/call.h"
#include "vm/internal/chunk.h"
#include "vm/internal/object.h"
#include "vm/internal/table.h"
#include "vm/vm_links.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The machine allocates as it does in the player (src/main.cpp), so that the programs run here as
// they do in an applet.
const bool kPlayerAllocation = [] {
    ksos_SetAllocationPolicy();
    vm_SetAllocatorLink(ksos_ReallocBlock);
    return true;
}();

const char *kFib = R"(
.function main
  CLOSURE r0 fib
  SETGLOBAL r0 "fib"
  LOADCONST r1 32
  CALL r0 2 2
  RETURN r0 2
  .function fib
  .params 1
    LT 0 r0 2
    JUMP rec
    RETURN r0 2
  rec:
    GETGLOBAL r1 "fib"
    SUB r2 r0 1
    CALL r1 2 2
    GETGLOBAL r2 "fib"
    SUB r3 r0 2
    CALL r2 2 2
    ADD r1 r1 r2
    RETURN r1 2
  .end
.end
)";

// sum of i for i = 1 .. 1e7
const char *kLoop = R"(
.function main
  LOADCONST r0 0
  LOADCONST r1 0
  LOADCONST r2 10000000
  LOADCONST r3 1
  JUMP check
body:
  ADD r0 r0 r1
check:
  FORSTEP r1 body
  RETURN r0 2
.end
)";

// t[i] = i for i = 0 .. 999999, then the sum of t[i]
const char *kTable = R"(
.function main
  NEWTABLE r0 0 0
  LOADCONST r1 -1
  LOADCONST r2 999999
  LOADCONST r3 1
  JUMP fillcheck
fill:
  SETINDEX r0 r1 r1
fillcheck:
  FORSTEP r1 fill
  LOADCONST r4 0
  LOADCONST r1 -1
  JUMP sumcheck
sum:
  GETINDEX r5 r0 r1
  ADD r4 r4 r5
sumcheck:
  FORSTEP r1 sum
  RETURN r4 2
.end
)";

// t[i % 1000] = "item" .. i .. ":" .. i * 2 for i = 1 .. 200000
const char *kStrings = R"(
.function main
  NEWTABLE r0 0 0
  LOADCONST r1 0
  LOADCONST r2 200000
  LOADCONST r3 1
  JUMP check
body:
  LOADCONST r4 "item"
  MOVE r5 r1
  LOADCONST r6 ":"
  MUL r7 r1 2
  CONCAT r8 r4 r7
  MOD r9 r1 1000
  SETINDEX r0 r9 r8
check:
  FORSTEP r1 body
  GETINDEX r0 r0 0
  RETURN r0 2
.end
)";

// obj:inc() 1e6 times, inc being found through obj's "__index" class table
const char *kMethods = R"(
.function main
.params 1
  LOADCONST r1 0
  LOADCONST r2 1000000
  LOADCONST r3 1
  JUMP check
body:
  METHOD r4 r0 "inc"
  CALL r4 2 1
check:
  FORSTEP r1 body
  GETINDEX r1 r0 "v"
  RETURN r1 2
.end
)";

const char *kInc = R"(
.function inc
.params 1
  GETINDEX r1 r0 "v"
  ADD r1 r1 1
  SETINDEX r0 "v" r1
  RETURN r0 1
.end
)";

struct Source {
    const std::vector<uint8_t> *bytes;
    bool done;
};

const char *Reader(vmstateinfo *, void *data, size_t *size) {
    auto *s = static_cast<Source *>(data);
    if (s->done) {
        *size = 0;
        return nullptr;
    }
    s->done = true;
    *size = s->bytes->size();
    return reinterpret_cast<const char *>(s->bytes->data());
}

void Fail(const char *what) {
    fprintf(stderr, "vm_interp: %s\n", what);
    exit(1);
}

// Assembles and loads a program; its function is pushed.
void LoadProgram(vmstateinfo *L, const char *text) {
    std::vector<uint8_t> chunk;
    ksasm::Error e;
    if (!ksasm::Assemble(text, &chunk, &e)) Fail(e.message.c_str());
    Source src = {&chunk, false};
    if (vm_Load(L, Reader, &src, "bench") != 0) Fail("load failed");
}

void SetField(vmstateinfo *L, vmvalueinfo *t, const char *key, const vmvalueinfo *v) {
    vmvalueinfo k;
    setsvalue(&k, vm_InternText(L, key));
    setobj(vm_TableSet(L, hvalue(t), &k), v);
}

// Runs the program on the top of the stack (with nargs arguments above it) once per iteration.
void RunProgram(benchmark::State &state, vmstateinfo *L, int nargs, double expected) {
    const int base = vm_GetTop(L) - nargs - 1;
    for (auto _ : state) {
        for (int i = 0; i <= nargs; i++) vm_PushValue(L, base + 1 + i);
        if (vm_ProtectedCall(L, nargs, 1, 0) != 0) Fail("run failed");
        if (expected != 0 && vm_ToNumber(L, -1) != expected) Fail("wrong result");
        vm_SetTop(L, -2);
    }
}

void BM_Fib32(benchmark::State &state) {
    vmstateinfo *L = vm_OpenState();
    LoadProgram(L, kFib);
    RunProgram(state, L, 0, 2178309);
    vm_CloseState(L);
}

void BM_Loop1e7(benchmark::State &state) {
    vmstateinfo *L = vm_OpenState();
    LoadProgram(L, kLoop);
    RunProgram(state, L, 0, 50000005000000.0);
    vm_CloseState(L);
}

void BM_TableFillSum1e6(benchmark::State &state) {
    vmstateinfo *L = vm_OpenState();
    LoadProgram(L, kTable);
    RunProgram(state, L, 0, 499999500000.0);
    vm_CloseState(L);
}

void BM_StringBuild2e5(benchmark::State &state) {
    vmstateinfo *L = vm_OpenState();
    LoadProgram(L, kStrings);
    RunProgram(state, L, 0, 0);
    vm_CloseState(L);
}

void BM_MethodCalls1e6(benchmark::State &state) {
    vmstateinfo *L = vm_OpenState();
    LoadProgram(L, kMethods);
    // class = {inc = <function>}; obj = {v = 0} with metatable {__index = class}
    vm_NewTable(L); // obj, index 2
    vm_NewTable(L); // meta
    vm_NewTable(L); // class
    LoadProgram(L, kInc);
    SetField(L, L->top - 2, "inc", L->top - 1); // class.inc
    L->top--;
    SetField(L, L->top - 2, "__index", L->top - 1); // meta.__index = class
    vm_SetTableMetatable(hvalue(L->base + 1), hvalue(L->top - 2));
    L->top -= 2;
    vmvalueinfo zero;
    setnvalue(&zero, 0);
    for (auto _ : state) {
        SetField(L, L->base + 1, "v", &zero);
        vm_PushValue(L, -2);
        vm_PushValue(L, -2);
        if (vm_ProtectedCall(L, 1, 1, 0) != 0) Fail("run failed");
        if (vm_ToNumber(L, -1) != 1000000) Fail("wrong result");
        vm_SetTop(L, -2);
    }
    vm_CloseState(L);
}

} // namespace

BENCHMARK(BM_Fib32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop1e7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableFillSum1e6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringBuild2e5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MethodCalls1e6)->Unit(benchmark::kMillisecond);
