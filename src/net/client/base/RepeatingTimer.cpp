/*
 * Runs a callback at a fixed rate on its own thread. start() spawns the thread, run() alternates
 * between waiting and ticking, and stop() clears the flag, wakes the wait and collects the thread.
 * One mutex guards the flag and the thread handle.
 */
#include "net/client/base/RepeatingTimer.h"

#include <pthread.h>

#include "net/client/base/Logger.h"

namespace velmor::client {

void RepeatingTimer::start() {
    std::lock_guard lock(_lock);
    if (_running)
        return;
    _running = true;
    _thread = std::thread([this] {
        pthread_setname_np(pthread_self(), _name.substr(0, 15).c_str());
        run();
    });
}

void RepeatingTimer::stop() {
    // The handle is moved out under the lock but joined outside it, because run() needs that lock
    // to leave its wait.
    std::thread thread;
    {
        std::lock_guard lock(_lock);
        _running = false;
        thread = std::move(_thread);
    }
    _wake.notify_all();
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
    else if (thread.joinable())
        thread.detach();
}

bool RepeatingTimer::isRunning() const {
    std::lock_guard lock(_lock);
    return _running;
}

void RepeatingTimer::run() {
    std::unique_lock lock(_lock);
    const double interval = std::chrono::duration<double>(_interval).count();
    double next = _clock->now() + interval;
    while (_running) {
        double slice = _clock->waitSlice(next);
        if (slice > 0) {
            // Rounded up, so a slice below one nanosecond does not become a zero wait.
            auto wait =
                std::chrono::ceil<std::chrono::nanoseconds>(std::chrono::duration<double>(slice));
            if (_wake.wait_for(lock, wait, [this] { return !_running; }))
                break;
            continue;
        }
        // Counted from the due time, not from now, so delays do not add up: with a 100 ms
        // interval, a tick due at 100 that ends at 350 is followed at once by those due at 200 and
        // 300.
        next += interval;
        // The tick runs unlocked, so it may call isRunning(), and stop() need not wait for it to
        // set the flag.
        lock.unlock();
        try {
            _tick();
        } catch (const std::exception &e) {
            Logger::error("Timer error: ", e);
        }
        lock.lock();
    }
}

} // namespace velmor::client
