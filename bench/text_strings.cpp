// The string library on a 10 MB text, in process: the applets of bench/text/ (string building,
// splitting, pattern matching) assembled once and run by a machine with the string library, each run
// including the making of its text. bench/compare_text.sh runs the same work in CPython and, through
// the kestrelle executable, as whole applets.
#include "ksasm/ksasm.h"
#include "text/stringlib.h"
#include "vm/vm.h"
#include "vm/vm_aux.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kTarget = 10 * 1024 * 1024;

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Replace(std::string &s, const std::string &from, const std::string &to) {
    for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
}

// The applet's text as a plain chunk: the paragraph, its count and a print that does nothing.
std::string Program(const char *name) {
    const std::string dir = KS_BENCH_TEXT_DIR;
    std::string para = ReadFile(dir + "/paragraph.txt");
    std::string text = ReadFile(dir + "/" + name + ".kasm");
    const size_t count = kTarget / para.size();
    Replace(para, "\n", "\\n");
    Replace(text, "@PARA@", para);
    Replace(text, "@COUNT@", std::to_string(count));
    Replace(text, "@PRINT@", "benchsink");
    Replace(text, ".applet\n", "");
    Replace(text, ".displayhidden\n", "");
    return text;
}

struct Source {
    const std::vector<uint8_t> *bytes;
    bool done;
};

const char *Reader(vmstateinfo *, void *data, size_t *size) {
    auto *src = static_cast<Source *>(data);
    if (src->done) {
        *size = 0;
        return nullptr;
    }
    src->done = true;
    *size = src->bytes->size();
    return reinterpret_cast<const char *>(src->bytes->data());
}

int Sink(vmstateinfo *) { return 0; }

void RunApplet(benchmark::State &state, const char *name) {
    std::vector<uint8_t> chunk;
    ksasm::Error error;
    if (!ksasm::Assemble(Program(name), &chunk, &error)) {
        state.SkipWithError(error.message.c_str());
        return;
    }
    vmstateinfo *L = vm_OpenState();
    vm_PushValue(L, VM_GLOBALSINDEX);
    InitStringLibrary(L);
    vm_SetTop(L, 0);
    const commandinfo sink[] = {{"benchsink", Sink}, {nullptr, nullptr}};
    vm_PushValue(L, VM_GLOBALSINDEX);
    vm_RegisterLibrary(L, nullptr, sink, 0);
    vm_SetTop(L, 0);
    for (auto _ : state) {
        Source src{&chunk, false};
        if (vm_Load(L, Reader, &src, name) != 0 || vm_ProtectedCall(L, 0, 1, 0) != 0) {
            state.SkipWithError("the applet failed");
            break;
        }
        benchmark::DoNotOptimize(vm_ToNumber(L, -1));
        vm_SetTop(L, 0);
    }
    vm_CloseState(L);
}

void BM_TextBuild(benchmark::State &state) { RunApplet(state, "build"); }
void BM_TextSplit(benchmark::State &state) { RunApplet(state, "split"); }
void BM_TextPattern(benchmark::State &state) { RunApplet(state, "pattern"); }

} // namespace

BENCHMARK(BM_TextBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextPattern)->Unit(benchmark::kMillisecond);
