/*
 * Implements a real clock on steady_clock and a manual one whose sleepers push the time forward
 * instead of blocking.
 */
#include "engine/Clock.h"

#include <chrono>
#include <thread>

namespace velmor::engine {

double SystemClock::now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleepUntil(double when) {
    double left = when - now();
    if (left > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

double SystemClock::waitSlice(double when) {
    double left = when - now();
    return left > 0 ? left : 0;
}

const std::shared_ptr<SystemClock> &SystemClock::shared() {
    static const std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    return clock;
}

void ManualClock::sleepUntil(double when) {
    double seen = _now.load(std::memory_order_acquire);
    // A failed exchange reloads `seen`, so a concurrent change is compared again. With the clock
    // at 5, sleepUntil(3) leaves it at 5.
    while (when > seen && !_now.compare_exchange_weak(seen, when, std::memory_order_acq_rel))
        ;
}

} // namespace velmor::engine
