// The shared main of the benchmarks that time our kernels beside a peer library: pairs named
// BM_<what>_Ours and BM_<what>_<Peer> run interleaved and repeated (the machine is shared), and the
// ratio of their median times (ours / peer, lower is better) is printed after the table.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace peerratios {

// Prints the usual table and keeps each run's time (with repetitions, the median).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &run : runs) {
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || run.run_type == Run::RT_Iteration)
                times[run.run_name.str()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Runs the registered benchmarks and prints the ratios to the peer. Options given on the command
// line come later and win.
inline int RunWithRatios(int argc, char **argv, const std::string &peer, const char *peername) {
    std::vector<char *> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=9",
                interleave[] = "--benchmark_enable_random_interleaving=true",
                aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / %s (lower is better)\n", peername);
    for (const auto &[name, ours] : reporter.times) {
        auto at = name.find("_Ours");
        if (at == std::string::npos) continue;
        std::string other = name.substr(0, at) + "_" + peer + name.substr(at + 5);
        auto it = reporter.times.find(other);
        if (it != reporter.times.end() && it->second > 0)
            std::printf("  %-28s %.2f\n", name.substr(3, at - 3).append(name.substr(at + 5)).c_str(),
                        ours / it->second);
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace peerratios
