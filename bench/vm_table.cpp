// Tables and the string table of the virtual machine against the standard containers doing the same
// work: 1e6 keys inserted into and looked up in the array part and the hash part (number and string
// keys), and 1e6 strings interned and interned again. Every pair is named <work>/vm and <work>/std;
// after the run a summary prints the time ratio vm / std of each pair. Array look-ups hand the slot
// itself to the optimiser barrier, so that only the look-up is timed.
#include "vm/internal/table.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Keys per iteration. It is also the factor in SetItemsProcessed, so the reported rate is per key,
// and the summary's heading names it as text.
constexpr int kKeys = 1000000;

// The machine of one benchmark; tables made for one iteration are unlinked and freed at once so that
// memory does not pile up across iterations.
struct Machine {
    // Opens the machine that the destructor closes, so a Machine must not be copied: both copies
    // would close the same state.
    Machine() : L(vm_OpenState()) {}
    ~Machine() { vm_CloseState(L); }
    // Both size arguments are zero, and the standard containers in the insertion benchmarks
    // reserve nothing either, so growing is part of the timed work on both sides.
    vmtableinfo *NewTable() { return vm_CreateTable(L, 0, 0); }
    // Call this while t is still the newest object in the collector's list, since only the list
    // head is unlinked. The unlinking comes before the freeing because it reads the next pointer
    // out of the table itself.
    void FreeTable(vmtableinfo *t) {
        vmglobalinfo *g = G(L);
        if (g->rootgc == &t->gch) g->rootgc = t->gch.next; // a fresh table sits at the list head
        vm_FreeTable(L, t);
    }
    vmstateinfo *L;
};

// Makes the distinct texts "key0" to "key999999". The reserve avoids moving the strings as the
// vector grows.
std::vector<std::string> KeyTexts() {
    std::vector<std::string> keys;
    keys.reserve(kKeys);
    for (int i = 0; i < kKeys; i++) keys.push_back("key" + std::to_string(i));
    return keys;
}

// The texts are built on the first call and then shared by all the string benchmarks until the
// program ends. Callers fetch them before their timing loop, so that first call is not measured.
const std::vector<std::string> &Texts() {
    static const std::vector<std::string> texts = KeyTexts();
    return texts;
}

void ArrayInsertVm(benchmark::State &state) {
    Machine m;
    for (auto _ : state) {
        vmtableinfo *t = m.NewTable();
        // vm_TableSetIndex returns the slot for the key and setnvalue writes the number into it.
        // Keys start at 1 and run without gaps.
        for (int k = 1; k <= kKeys; k++) setnvalue(vm_TableSetIndex(m.L, t, k), k);
        benchmark::DoNotOptimize(t->array);
        // Freeing the table is kept off the clock, so the figure covers making and filling it
        // only.
        state.PauseTiming();
        m.FreeTable(t);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void ArrayInsertStd(benchmark::State &state) {
    for (auto _ : state) {
        // The vector is on the heap so that it can be deleted while the timer is paused. A local
        // one would be destroyed at the end of the loop body, after timing had resumed.
        auto *v = new std::vector<vmvalueinfo>;
        for (int k = 1; k <= kKeys; k++) {
            // The element type is the machine's own value type, so both sides store elements of
            // the same size.
            vmvalueinfo x;
            setnvalue(&x, k);
            v->push_back(x);
        }
        benchmark::DoNotOptimize(v->data());
        state.PauseTiming();
        delete v;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void ArrayLookupVm(benchmark::State &state) {
    Machine m;
    // One table, filled before the loop, serves all iterations, so neither its making nor its
    // filling is timed.
    vmtableinfo *t = m.NewTable();
    for (int k = 1; k <= kKeys; k++) setnvalue(vm_TableSetIndex(m.L, t, k), k);
    for (auto _ : state) {
        for (int k = 1; k <= kKeys; k++) benchmark::DoNotOptimize(vm_TableGetIndex(t, k));
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// The interpreter's inline path for the same look-ups.
void ArrayLookupInlineVm(benchmark::State &state) {
    Machine m;
    vmtableinfo *t = m.NewTable();
    for (int k = 1; k <= kKeys; k++) setnvalue(vm_TableSetIndex(m.L, t, k), k);
    for (auto _ : state) {
        for (int k = 1; k <= kKeys; k++) benchmark::DoNotOptimize(vm_TableGetIndexInline(t, k));
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void ArrayLookupStd(benchmark::State &state) {
    std::vector<vmvalueinfo> v(kKeys);
    // Key k lives at index k - 1, so keys 1 to 1000000 use elements 0 to 999999.
    for (int k = 1; k <= kKeys; k++) setnvalue(&v[size_t(k - 1)], k);
    for (auto _ : state) {
        for (int k = 1; k <= kKeys; k++) benchmark::DoNotOptimize(&v[size_t(k - 1)]);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Non-integral numbers never enter the array part.
inline double HashNumberKey(int k) { return k + 0.5; }

void HashNumberInsertVm(benchmark::State &state) {
    Machine m;
    for (auto _ : state) {
        vmtableinfo *t = m.NewTable();
        for (int k = 0; k < kKeys; k++) {
            vmvalueinfo key;
            setnvalue(&key, HashNumberKey(k));
            setnvalue(vm_TableSet(m.L, t, &key), k);
        }
        benchmark::DoNotOptimize(t->node);
        state.PauseTiming();
        m.FreeTable(t);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void HashNumberInsertStd(benchmark::State &state) {
    for (auto _ : state) {
        // Held by pointer for the same reason as the vector in ArrayInsertStd: the delete has to
        // fall inside the pause.
        auto *map = new std::unordered_map<double, vmvalueinfo>;
        for (int k = 0; k < kKeys; k++) {
            vmvalueinfo x;
            setnvalue(&x, k);
            (*map)[HashNumberKey(k)] = x;
        }
        benchmark::DoNotOptimize(map->size());
        state.PauseTiming();
        delete map;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void HashNumberLookupVm(benchmark::State &state) {
    Machine m;
    vmtableinfo *t = m.NewTable();
    for (int k = 0; k < kKeys; k++) {
        vmvalueinfo key;
        setnvalue(&key, HashNumberKey(k));
        setnvalue(vm_TableSet(m.L, t, &key), k);
    }
    for (auto _ : state) {
        // Adding up the values makes every look-up's result count, so the optimiser cannot drop
        // the loop. One barrier after the loop is then enough. The sum is 0 + 1 + ... + 999999 =
        // 499999500000, which a double holds exactly.
        double sum = 0;
        for (int k = 0; k < kKeys; k++) {
            vmvalueinfo key;
            setnvalue(&key, HashNumberKey(k));
            sum += vm_TableGet(t, &key)->value.n;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void HashNumberLookupStd(benchmark::State &state) {
    std::unordered_map<double, vmvalueinfo> map;
    for (int k = 0; k < kKeys; k++) setnvalue(&map[HashNumberKey(k)], k);
    for (auto _ : state) {
        double sum = 0;
        // The result of find is used without a check against end(), which relies on the loop above
        // having inserted exactly these keys.
        for (int k = 0; k < kKeys; k++) sum += map.find(HashNumberKey(k))->second.value.n;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// The standard map hashes interned strings by the hash they carry, as the table does.
struct StoredHash {
    // Reads the hash from the string instead of hashing its bytes. StringMap compares its keys as
    // pointers, so a look-up matches only the same interned string object and does not compare
    // text.
    size_t operator()(const vmstringinfo *s) const { return s->hash(); }
};
using StringMap = std::unordered_map<const vmstringinfo *, vmvalueinfo, StoredHash>;

// String keys are interned before the clock runs, as a script's constants are.
std::vector<vmstringinfo *> InternAll(vmstateinfo *L) {
    // Element k is the interned form of "key" followed by k. The pointers belong to the machine L,
    // so they must not be used after it is closed.
    std::vector<vmstringinfo *> strings;
    strings.reserve(kKeys);
    for (const std::string &s : Texts()) strings.push_back(vm_InternString(L, s.data(), s.size()));
    return strings;
}

void HashStringInsertVm(benchmark::State &state) {
    Machine m;
    // Interning comes before the loop, so an iteration measures table insertion without the cost
    // of making strings.
    const std::vector<vmstringinfo *> keys = InternAll(m.L);
    for (auto _ : state) {
        vmtableinfo *t = m.NewTable();
        for (int k = 0; k < kKeys; k++) {
            vmvalueinfo key;
            setsvalue(&key, keys[size_t(k)]);
            setnvalue(vm_TableSet(m.L, t, &key), k);
        }
        benchmark::DoNotOptimize(t->node);
        state.PauseTiming();
        m.FreeTable(t);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void HashStringInsertStd(benchmark::State &state) {
    // This machine only supplies the interned keys; the timed work is all in the standard map.
    Machine m;
    const std::vector<vmstringinfo *> keys = InternAll(m.L);
    for (auto _ : state) {
        auto *map = new StringMap;
        for (int k = 0; k < kKeys; k++) setnvalue(&(*map)[keys[size_t(k)]], k);
        benchmark::DoNotOptimize(map->size());
        state.PauseTiming();
        delete map;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void HashStringLookupVm(benchmark::State &state) {
    Machine m;
    const std::vector<vmstringinfo *> keys = InternAll(m.L);
    vmtableinfo *t = m.NewTable();
    for (int k = 0; k < kKeys; k++) {
        vmvalueinfo key;
        setsvalue(&key, keys[size_t(k)]);
        setnvalue(vm_TableSet(m.L, t, &key), k);
    }
    for (auto _ : state) {
        double sum = 0;
        // vm_TableGetString takes the string itself, so no key value has to be built as in
        // HashNumberLookupVm.
        for (int k = 0; k < kKeys; k++) sum += vm_TableGetString(t, keys[size_t(k)])->value.n;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Same set-up and sum as HashStringLookupVm, but through vm_TableGetStringInline, so the two
// figures can be compared directly.
void HashStringLookupInlineVm(benchmark::State &state) {
    Machine m;
    const std::vector<vmstringinfo *> keys = InternAll(m.L);
    vmtableinfo *t = m.NewTable();
    for (int k = 0; k < kKeys; k++) {
        vmvalueinfo key;
        setsvalue(&key, keys[size_t(k)]);
        setnvalue(vm_TableSet(m.L, t, &key), k);
    }
    for (auto _ : state) {
        double sum = 0;
        for (int k = 0; k < kKeys; k++) sum += vm_TableGetStringInline(t, keys[size_t(k)])->value.n;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void HashStringLookupStd(benchmark::State &state) {
    Machine m;
    const std::vector<vmstringinfo *> keys = InternAll(m.L);
    StringMap map;
    for (int k = 0; k < kKeys; k++) setnvalue(&map[keys[size_t(k)]], k);
    for (auto _ : state) {
        double sum = 0;
        for (int k = 0; k < kKeys; k++) sum += map.find(keys[size_t(k)])->second.value.n;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Interning new strings: a fresh machine per iteration (opened and closed off the clock).
void InternNewVm(benchmark::State &state) {
    const std::vector<std::string> &texts = Texts();
    for (auto _ : state) {
        // The machine has to be new in every iteration. With one kept from before, the strings
        // would already exist and the loop would measure what InternExistingVm does.
        state.PauseTiming();
        vmstateinfo *L = vm_OpenState();
        state.ResumeTiming();
        for (const std::string &s : texts) benchmark::DoNotOptimize(vm_InternString(L, s.data(), s.size()));
        state.PauseTiming();
        vm_CloseState(L);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void InternNewStd(benchmark::State &state) {
    const std::vector<std::string> &texts = Texts();
    for (auto _ : state) {
        auto *set = new std::unordered_set<std::string>;
        // emplace returns an iterator and a flag. The barrier gets the address of the stored
        // string, so no further copy of the text is made for it.
        for (const std::string &s : texts) benchmark::DoNotOptimize(&*set->emplace(s).first);
        state.PauseTiming();
        delete set;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Interning strings that already exist: a pure look-up by bytes.
void InternExistingVm(benchmark::State &state) {
    Machine m;
    // The returned pointers are dropped: the call is here only so that the strings exist in the
    // machine before the clock runs.
    InternAll(m.L);
    const std::vector<std::string> &texts = Texts();
    for (auto _ : state)
        for (const std::string &s : texts) benchmark::DoNotOptimize(vm_InternString(m.L, s.data(), s.size()));
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void InternExistingStd(benchmark::State &state) {
    const std::vector<std::string> &texts = Texts();
    // The set holds every text, so the find below always succeeds and its result can be
    // dereferenced unchecked.
    std::unordered_set<std::string> set(texts.begin(), texts.end());
    for (auto _ : state)
        for (const std::string &s : texts) benchmark::DoNotOptimize(&*set.find(s));
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Registers both halves of a pair: KS_PAIR(ArrayInsert) runs ArrayInsertVm as "ArrayInsert/vm" and
// ArrayInsertStd as "ArrayInsert/std". PrintRatios finds pairs by these endings. The last line has
// no semicolon, as the use supplies it.
#define KS_PAIR(work)                                                                                        \
    BENCHMARK(work##Vm)->Name(#work "/vm")->Unit(benchmark::kMillisecond);                                   \
    BENCHMARK(work##Std)->Name(#work "/std")->Unit(benchmark::kMillisecond)

KS_PAIR(ArrayInsert);
KS_PAIR(ArrayLookup);
BENCHMARK(ArrayLookupInlineVm)->Name("ArrayLookupInline/vm")->Unit(benchmark::kMillisecond);
// The standard look-up is registered a second time under the inline name, so that the inline
// variant finds a partner in the summary. It is measured again, so the two std figures can differ
// a little.
BENCHMARK(ArrayLookupStd)->Name("ArrayLookupInline/std")->Unit(benchmark::kMillisecond);
KS_PAIR(HashNumberInsert);
KS_PAIR(HashNumberLookup);
KS_PAIR(HashStringInsert);
KS_PAIR(HashStringLookup);
BENCHMARK(HashStringLookupInlineVm)->Name("HashStringLookupInline/vm")->Unit(benchmark::kMillisecond);
BENCHMARK(HashStringLookupStd)->Name("HashStringLookupInline/std")->Unit(benchmark::kMillisecond);
KS_PAIR(InternNew);
KS_PAIR(InternExisting);

// Console output as usual, plus the real time of every run kept for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Passes the runs on to the console first and then records them. Aggregates such as means are
    // skipped. The time is per iteration in the benchmark's unit, milliseconds here, and if a name
    // is reported again the later time replaces the earlier one.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    // Call after the benchmarks have run, since the times are collected during the run. A pair
    // with only one half present, as a name filter may leave it, is left out.
    void PrintRatios() const {
        std::printf("\n%-20s %12s %12s %10s\n", "work (1e6 keys)", "vm ms", "std ms", "vm/std");
        for (const auto &[name, t] : times_) {
            const size_t slash = name.rfind("/vm");
            // Accepts only names that end in "/vm". For "ArrayInsert/vm" the slash is at 11, and
            // 11 + 3 equals the length of 14. Names ending in "/std" are passed over here and
            // fetched as partners below.
            if (slash == std::string::npos || slash + 3 != name.size()) continue;
            const std::string work = name.substr(0, slash);
            auto other = times_.find(work + "/std");
            // The test for a positive time also guards the division: 30 ms against 20 ms prints
            // 1.50.
            if (other == times_.end() || other->second <= 0) continue;
            std::printf("%-20s %12.2f %12.2f %10.2f\n", work.c_str(), t, other->second, t / other->second);
        }
    }

private:
    // Keyed by the full benchmark name. The map is sorted, so the summary comes out in name order
    // and not in the order of registration.
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char **argv) {
    // Initialize takes the library's own flags out of argv. Whatever is left is unknown to it, and
    // the program then ends with 1 before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
