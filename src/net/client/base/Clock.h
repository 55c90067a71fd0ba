#pragma once
// Times inside the network framework are ticks of 100 nanoseconds of the framework's clock (the
// real monotonic clock unless a test put a manual one in, see NetManager::setClock); only
// differences are used.

#include <cmath>
#include <cstdint>

#include "engine/Clock.h"

namespace velmor::client {

constexpr std::int64_t TICKS_PER_MILLISECOND = 10'000;
constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;

inline std::int64_t nowTicks(engine::Clock &clock) {
    return std::llround(clock.now() * static_cast<double>(TICKS_PER_SECOND));
}

inline double ticksToSeconds(std::int64_t ticks) {
    return static_cast<double>(ticks) / static_cast<double>(TICKS_PER_SECOND);
}

} // namespace velmor::client
