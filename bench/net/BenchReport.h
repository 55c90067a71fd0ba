#pragma once
// Collects Google Benchmark results by name and prints the BENCH comparison lines. Of a
// benchmark run several times, the median is kept.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

namespace velmor::bench {

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // No colours: the BENCH lines that follow must start clean.
    CollectingReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &run : runs) {
            bool wanted = run.run_type == Run::RT_Iteration || run.aggregate_name == "median";
            if (!run.error_occurred && wanted) {
                std::string name = run.benchmark_name();
                name = name.substr(0, name.find("/min_time:"));
                nanos[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> nanos;
};

// goalOp is "<=" or ">=": ratio = ours / peer must stay at or below (or at or above) goal.
inline void printBench(const std::string &name, double ours, const std::string &peer, double theirs,
                       const char *unit, const char *goalOp, double goal) {
    if (ours <= 0 || theirs <= 0)
        return; // not measured in this run (filtered out)
    double ratio = ours / theirs;
    bool met = std::string(goalOp) == "<=" ? ratio <= goal : ratio >= goal;
    std::printf("BENCH %s ours=%.4g%s %s=%.4g%s ratio=%.3f goal=%s%g %s\n", name.c_str(), ours,
                unit, peer.c_str(), theirs, unit, ratio, goalOp, goal, met ? "MET" : "MISSED");
}

} // namespace velmor::bench
