#pragma once
// The summary of a load run, as text for people (its last line is the one scripts read) and as
// JSON for CI.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "wire/LoadOptions.h"
#include "wire/LoadStats.h"

namespace velmor::wire {

struct LoadSecond {
    int second = 0;
    std::uint64_t requests = 0;     // answers in that second
    std::uint64_t errors = 0;       // so far
    std::uint64_t p50 = 0, p99 = 0; // so far
    double eventsPerClient = 0;
    int open = 0;
};

struct LoadResult {
    const LoadOptions *options = nullptr;
    LoadStats stats;
    double seconds = 0; // the run's length
    std::vector<LoadSecond> progress;

    double rps() const { return seconds > 0 ? double(stats.answeredInRun) / seconds : 0; }
};

class LoadReport {
public:
    static std::string progressLine(const LoadSecond &s, bool events);
    static void printSummary(std::ostream &out, const LoadResult &result);
    // The exact last line: requests, errors, rps and the latency percentiles in microseconds.
    static std::string lastLine(const LoadResult &result);
    static std::string json(const LoadResult &result);
};

} // namespace velmor::wire
