#pragma once
// What a load loop counts. Each loop keeps its own; the command merges them for the progress
// lines and the summary.

#include <cstdint>
#include <map>
#include <string>

#include "wire/LatencyHistogram.h"

namespace velmor::wire {

struct LoadStats {
    std::uint64_t sent = 0;
    std::uint64_t answered = 0;      // answers of any result, drain included
    std::uint64_t answeredInRun = 0; // answers that came before the run's end
    std::uint64_t failed = 0;        // answers with a result other than 0, HTTP errors
    std::uint64_t lost = 0;          // requests that can get no answer any more
    // "result 3", "http 404", "connection closed", "unanswered", ...
    std::map<std::string, std::uint64_t> errorsByStatus;
    LatencyHistogram latency;

    std::uint64_t opened = 0, connectFailed = 0, closed = 0, timedOut = 0, reconnects = 0;
    std::uint64_t pings = 0, pongs = 0, badFrames = 0, strayAnswers = 0;
    std::uint64_t events = 0, eventsLost = 0, eventsLate = 0, eventsDuplicate = 0;

    std::uint64_t errors() const { return failed + lost; }
    std::uint64_t requests() const { return answered + lost; }
    void error(const std::string &status, std::uint64_t n = 1) { errorsByStatus[status] += n; }

    void merge(const LoadStats &o) {
        sent += o.sent, answered += o.answered, answeredInRun += o.answeredInRun;
        failed += o.failed, lost += o.lost;
        for (const auto &[status, n] : o.errorsByStatus)
            errorsByStatus[status] += n;
        latency.merge(o.latency);
        opened += o.opened, connectFailed += o.connectFailed, closed += o.closed;
        timedOut += o.timedOut, reconnects += o.reconnects;
        pings += o.pings, pongs += o.pongs, badFrames += o.badFrames;
        strayAnswers += o.strayAnswers;
        events += o.events, eventsLost += o.eventsLost, eventsLate += o.eventsLate;
        eventsDuplicate += o.eventsDuplicate;
    }
};

} // namespace velmor::wire
