#pragma once
// A thread that stops scripts which do not return, through the CallWatch of their state:
//
//   bind::ScriptWatchdog dog(watch, {
//       .callBudget = 50ms,                               // settings: script_frame_budget_ms
//       .stopWhen = [] { return quitSignalled(); },       // polled on the watchdog thread
//       .stopAt = start + 10s,                            // --seconds
//       .stuckAfter = 1s,                                 // --frames
//       .onStuck = [&] { loop.post([&] { loop.requestQuit(); }); },
//   });
//
// Rules, each checked every POLL_INTERVAL against the call from C++ into the scripts that is
// running (a call seen at two looks with the same serial has run at least the time between):
// - callBudget: a call that runs longer is interrupted with a message naming the function the
//   shell called and the budget. The game goes on with the next call.
// - stopping (stopWhen() true, or stopAt passed): a call still running STOP_GRACE after the stop
//   began, or after it began itself, is interrupted with the bare "script interrupted". A healthy
//   frame ends well within the grace and is left alone; the quit handlers that follow are held
//   to the same grace, so the quit always completes.
// - stuckAfter: a call that runs longer is interrupted and onStuck runs once (the shell quits:
//   a frame that never ends would never reach the frame limit).
//
// Threads: the constructor and destructor on the owner's thread (the destructor stops and joins);
// stopWhen and onStuck run on the watchdog thread and must be safe there.

#include "bind/CallWatch.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace velmor::bind {

class ScriptWatchdog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds POLL_INTERVAL{5};
    static constexpr std::chrono::milliseconds STOP_GRACE{250};

    struct Options {
        std::chrono::milliseconds callBudget{0}; // 0: off
        std::function<bool()> stopWhen;
        std::optional<Clock::time_point> stopAt;
        std::chrono::milliseconds stuckAfter{0}; // 0: off
        std::function<void()> onStuck;
    };

    ScriptWatchdog(std::shared_ptr<CallWatch> watch, Options options);
    ~ScriptWatchdog();
    ScriptWatchdog(const ScriptWatchdog &) = delete;
    ScriptWatchdog &operator=(const ScriptWatchdog &) = delete;

    // The budget message's detail: "ran past the frame budget of 50 ms".
    static std::string budgetDetail(std::chrono::milliseconds budget);

private:
    void run();
    void look(Clock::time_point now);

    std::shared_ptr<CallWatch> _watch;
    Options _options;
    // Watchdog thread only.
    std::uint64_t _seenSerial = 0;
    Clock::time_point _seenSince;
    std::uint64_t _interrupted = 0;
    std::optional<Clock::time_point> _stopSince;
    bool _stuckReported = false;

    std::mutex _lock;
    std::condition_variable _wake;
    bool _quit = false; // guarded by _lock
    std::thread _thread;
};

} // namespace velmor::bind
