/*
 * Builds a voice file name from the local clock, a random offset, the table id and the user id.
 */
#include "social/VoiceFileName.h"

#include <ctime>
#include <random>

namespace velmor {

// The random part is added, not appended: ticks 1000, random 100, desk "12" and user "7" give
// "1100127".
std::string VoiceFileName::make(std::int64_t localTicks, int random, const std::string &desk,
                                const std::string &userid) {
    return std::to_string(localTicks + random) + desk + userid;
}

std::string VoiceFileName::make(const std::string &desk, const std::string &userid) {
    return make(localTicks(std::chrono::system_clock::now()), randomPart(), desk, userid);
}

std::int64_t VoiceFileName::localTicks(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    auto sinceEpoch = duration_cast<duration<std::int64_t, std::ratio<1, TICKS_PER_SECOND>>>(
        now.time_since_epoch());
    // The system's calendar conversion is needed only for the zone offset in force at `now`,
    // daylight saving included. At UTC+8 it adds 28800 * 10000000 = 288000000000 ticks.
    std::time_t seconds = system_clock::to_time_t(time_point_cast<std::chrono::seconds>(now));
    std::tm local{};
    localtime_r(&seconds, &local);
    return UNIX_EPOCH_TICKS + sinceEpoch.count() +
           static_cast<std::int64_t>(local.tm_gmtoff) * TICKS_PER_SECOND;
}

int VoiceFileName::randomPart() {
    // One generator per thread: names are made on the main thread, tests may run elsewhere.
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int>(RANDOM_MIN, RANDOM_MAX)(generator);
}

} // namespace velmor
