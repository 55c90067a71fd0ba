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

void ManualClock::sleepUntil(double when) {
    if (when > _now)
        _now = when;
}

} // namespace velmor::engine
