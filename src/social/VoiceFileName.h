#pragma once
// Names of voice files: the decimal form of T + R, where T is the local date and time in
// 100-nanosecond ticks since 1 January of year 1 and R a random number from 100 to 998, followed
// directly by the table id and the user id. No extension.

#include <chrono>
#include <cstdint>
#include <string>

namespace velmor {

class VoiceFileName {
public:
    static constexpr int RANDOM_MIN = 100;
    static constexpr int RANDOM_MAX = 998;
    // Ticks from 0001-01-01 to 1970-01-01.
    static constexpr std::int64_t UNIX_EPOCH_TICKS = 621355968000000000LL;
    static constexpr std::int64_t TICKS_PER_SECOND = 10000000LL;

    static std::string make(std::int64_t localTicks, int random, const std::string &desk,
                            const std::string &userid);
    // Uses the current local time and a fresh random number.
    static std::string make(const std::string &desk, const std::string &userid);

    // The local date and time of `now` (device time zone) in ticks since year 1.
    static std::int64_t localTicks(std::chrono::system_clock::time_point now);
    static int randomPart();
};

} // namespace velmor
