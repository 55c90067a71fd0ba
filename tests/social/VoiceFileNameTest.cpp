/*
 * Checks how a voice file name is built: local-time ticks plus a small random number, then desk
 * and user with no separator.
 */
#include "social/VoiceFileName.h"

#include "social/TimeZone.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmor {
namespace {

using test::TimeZone;

TEST(VoiceFileNameTest, NameIsTickSumThenDeskThenUser) {
    EXPECT_EQ(VoiceFileName::make(637134336000000000LL, 123, "desk7", "10086"),
              "637134336000000123desk710086");
}

TEST(VoiceFileNameTest, TicksCountLocalTimeFromYearOne) {
    // 2020-01-01 00:00:00 UTC plus half a second.
    auto when = std::chrono::system_clock::from_time_t(1577836800) + std::chrono::milliseconds(500);
    {
        TimeZone utc("UTC0");
        // A tick is 100 ns, so the half second adds 5000000.
        EXPECT_EQ(VoiceFileName::localTicks(when), 637134336005000000LL);
    }
    {
        // POSIX offsets are positive west of Greenwich, so this zone is eight hours ahead of UTC.
        TimeZone east8("CST-8");
        EXPECT_EQ(VoiceFileName::localTicks(when), 637134336005000000LL + 8LL * 3600 * 10000000);
    }
}

TEST(VoiceFileNameTest, RandomPartStaysInRange) {
    std::set<int> seen;
    for (int i = 0; i < 5000; ++i) {
        int r = VoiceFileName::randomPart();
        ASSERT_GE(r, 100);
        ASSERT_LE(r, 998);
        seen.insert(r);
    }
    // With 899 possible values, 5000 even draws would hit nearly all of them; 500 leaves wide room
    // for chance.
    EXPECT_GT(seen.size(), 500u);
}

} // namespace
} // namespace velmor
