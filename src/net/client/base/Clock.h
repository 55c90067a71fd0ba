#pragma once
// Times inside the network framework are ticks of 100 nanoseconds of a steady clock; only
// differences are used.

#include <chrono>
#include <cstdint>

namespace velmor::client {

constexpr std::int64_t TICKS_PER_MILLISECOND = 10'000;
constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;

inline std::int64_t nowTicks() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

} // namespace velmor::client
