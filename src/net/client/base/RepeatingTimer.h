#pragma once
// A repeating timer on a thread of its own: calls the tick every interval of its clock until
// stopped. stop() wakes the thread and joins it; it must not be called from the tick itself.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "engine/Clock.h"

namespace velmor::client {

class RepeatingTimer {
public:
    // name: the thread's name (at most 15 characters are kept); clock: null for the real one.
    RepeatingTimer(std::chrono::milliseconds interval, std::function<void()> tick,
                   std::string name = "lorrix timer",
                   std::shared_ptr<engine::Clock> clock = nullptr)
        : _interval(interval), _tick(std::move(tick)), _name(std::move(name)),
          _clock(clock ? std::move(clock) : engine::SystemClock::shared()) {}
    ~RepeatingTimer() { stop(); }

    void start();
    void stop();
    bool isRunning() const;

private:
    void run();

    std::chrono::milliseconds _interval;
    std::function<void()> _tick;
    std::string _name;
    std::shared_ptr<engine::Clock> _clock;
    mutable std::mutex _lock;
    std::condition_variable _wake;
    bool _running = false;
    std::thread _thread;
};

} // namespace velmor::client
