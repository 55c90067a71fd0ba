#pragma once
// A repeating timer on a thread of its own: calls the tick every interval until stopped. stop()
// wakes the thread and joins it; it must not be called from the tick itself.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace velmor::client {

class RepeatingTimer {
public:
    RepeatingTimer(std::chrono::milliseconds interval, std::function<void()> tick)
        : _interval(interval), _tick(std::move(tick)) {}
    ~RepeatingTimer() { stop(); }

    void start();
    void stop();
    bool isRunning() const;

private:
    void run();

    std::chrono::milliseconds _interval;
    std::function<void()> _tick;
    mutable std::mutex _lock;
    std::condition_variable _wake;
    bool _running = false;
    std::thread _thread;
};

} // namespace velmor::client
