#pragma once
// The network framework's clock: idle, connect and request time-outs, pings, the pump's budget
// and the log's repeat windows all read it. It is the real monotonic clock unless a test puts in
// one it steps by hand (NetManager::setClock is the public face of this).
//
// Times inside the framework are ticks of 100 nanoseconds of that clock; only differences are
// used.
//
// Threads: frameworkClock and setFrameworkClock from any thread; a lock of their own.

#include <cmath>
#include <cstdint>
#include <memory>

#include "engine/Clock.h"

namespace velmor::client {

constexpr std::int64_t TICKS_PER_MILLISECOND = 10'000;
constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;

// Null restores the real clock. What already took the clock keeps the one it took.
std::shared_ptr<engine::Clock> frameworkClock();
void setFrameworkClock(std::shared_ptr<engine::Clock> clock);

inline std::int64_t nowTicks(engine::Clock &clock) {
    return std::llround(clock.now() * static_cast<double>(TICKS_PER_SECOND));
}

inline double ticksToSeconds(std::int64_t ticks) {
    return static_cast<double>(ticks) / static_cast<double>(TICKS_PER_SECOND);
}

} // namespace velmor::client
