#include "net/client/base/Clock.h"

#include <mutex>

namespace velmor::client {
namespace {

struct ClockState {
    std::mutex lock;
    std::shared_ptr<engine::Clock> clock; // null: the real clock
};

// Never destroyed: threads may still read the clock while the program's statics are torn down.
ClockState &state() {
    static ClockState *s = new ClockState;
    return *s;
}

} // namespace

std::shared_ptr<engine::Clock> frameworkClock() {
    auto &s = state();
    std::lock_guard guard(s.lock);
    if (s.clock)
        return s.clock;
    return engine::SystemClock::shared();
}

void setFrameworkClock(std::shared_ptr<engine::Clock> clock) {
    auto &s = state();
    std::lock_guard guard(s.lock);
    s.clock = std::move(clock);
}

} // namespace velmor::client
