/*
 * Polls a CallWatch from a thread of its own and interrupts the call whose serial has stayed the
 * same for too long. Times count from the look that first saw the serial, not from the call's real
 * start.
 */
#include "bind/ScriptWatchdog.h"

#include <algorithm>
#include <string>

namespace velmor::bind {

ScriptWatchdog::ScriptWatchdog(std::shared_ptr<CallWatch> watch, Options options)
    : _watch(std::move(watch)), _options(std::move(options)) {
    _thread = std::thread([this] { run(); });
}

ScriptWatchdog::~ScriptWatchdog() {
    {
        std::lock_guard guard(_lock);
        _quit = true;
    }
    _wake.notify_all();
    _thread.join();
}

std::string ScriptWatchdog::budgetDetail(std::chrono::milliseconds budget) {
    return "ran past the frame budget of " + std::to_string(budget.count()) + " ms";
}

void ScriptWatchdog::run() {
    for (;;) {
        {
            std::unique_lock guard(_lock);
            // True means quit, false that the interval passed. The lock is dropped before look(),
            // so the callbacks run without it.
            if (_wake.wait_for(guard, POLL_INTERVAL, [this] { return _quit; }))
                return;
        }
        look(Clock::now());
    }
}

void ScriptWatchdog::look(Clock::time_point now) {
    bool stopping =
        (_options.stopWhen && _options.stopWhen()) || (_options.stopAt && now >= *_options.stopAt);
    // Set once and not cleared, even if stopWhen() later turns false.
    if (stopping && !_stopSince)
        _stopSince = now;
    if (!_watch->running()) {
        _seenSerial = 0;
        return;
    }
    std::uint64_t serial = _watch->serial();
    if (serial != _seenSerial) {
        _seenSerial = serial;
        _seenSince = now;
        return;
    }
    if (_interrupted == serial)
        return;
    Clock::duration ran = now - _seenSince;
    if (_options.stuckAfter.count() > 0 && ran >= _options.stuckAfter) {
        // If interrupt() returns false, _interrupted keeps its value and the next look tries
        // again.
        if (_watch->interrupt(serial, ""))
            _interrupted = serial;
        if (!_stuckReported && _options.onStuck) {
            _stuckReported = true;
            _options.onStuck();
        }
        return;
    }
    if (_options.callBudget.count() > 0 && ran >= _options.callBudget) {
        if (_watch->interrupt(serial, budgetDetail(_options.callBudget)))
            _interrupted = serial;
        return;
    }
    // The later start counts: with a stop at 1000 ms, a call first seen at 1100 ms is left alone
    // until 1350 ms.
    if (_stopSince && now - std::max(_seenSince, *_stopSince) >= STOP_GRACE) {
        if (_watch->interrupt(serial, ""))
            _interrupted = serial;
    }
}

} // namespace velmor::bind
