/*
 * Drives the location request with a fixed location service and a manual clock, so seconds of
 * waiting pass without real delay. A test sets the status the service takes on start, calls ask(),
 * then steps frames; the callback stores the reading and counts its calls. The harness publishes
 * the service through SocialHost, which is where the code under test finds it.
 */
#include "social/GPSAddress.h"

#include "social/MediaHarness.h"

#include "engine/Clock.h"
#include "engine/LocationService.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

namespace velmor {
namespace {

using Reading = std::tuple<bool, double, double>;

// The clock is declared before the harness because members are built in that order and the harness
// takes the clock in its initialiser.
class GPSAddressTest : public ::testing::Test {
protected:
    GPSAddressTest() { harness.social().location = &location; }

    void ask() {
        GPSAddress::LocalAddress([this](bool ok, double lat, double lon) {
            ++calls;
            reading = Reading{ok, lat, lon};
        });
    }
    // One frame a quarter of a second later; `each` runs before it with the seconds waited.
    void runSeconds(double total, const std::function<void(double)> &each = {}) {
        // The small margin keeps the last step if rounding lifts t slightly above the total.
        // Quarters are exact in binary, so callers can compare t with 3 or 7.75 using ==.
        for (double t = 0.25; t <= total + 1e-9; t += 0.25) {
            clock->advance(0.25);
            if (each)
                each(t);
            harness.loop.step();
        }
    }

    std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
    test::MediaHarness harness{clock};
    engine::FixedLocationService location{true, 31.23, 121.47};
    int calls = 0;
    std::optional<Reading> reading;
};

TEST_F(GPSAddressTest, RunningServiceGivesTheReadingAndStops) {
    ask();
    // A service that is running right after its start needs no wait: one frame delivers the
    // answer.
    harness.frames(1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reading, (Reading{true, 31.23, 121.47}));
    EXPECT_EQ(location.status(), engine::LocationStatus::Stopped);
    EXPECT_EQ(location.startCount(), 1);
}

TEST_F(GPSAddressTest, ServiceThatStartsWithinTheWaitsGivesTheReading) {
    location.setStatusOnStart(engine::LocationStatus::Initializing);
    ask();
    runSeconds(4, [&](double t) {
        if (t == 3)
            location.setStatus(engine::LocationStatus::Running);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reading, (Reading{true, 31.23, 121.47}));
}

TEST_F(GPSAddressTest, StillInitialisingAfterEightWaitsTimesOut) {
    location.setStatusOnStart(engine::LocationStatus::Initializing);
    ask();
    // After 7.75 seconds the request is still waiting; one more second passes the eighth wait and
    // brings the failure.
    runSeconds(7.75);
    EXPECT_EQ(calls, 0);
    runSeconds(1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reading, (Reading{false, 0, 0}));
    // The service is left started after a time-out.
    EXPECT_EQ(location.status(), engine::LocationStatus::Initializing);
    // Further frames must not call back a second time.
    runSeconds(3);
    EXPECT_EQ(calls, 1);
}

TEST_F(GPSAddressTest, LeavingInitialisationAtTheLastWaitStillTimesOut) {
    location.setStatusOnStart(engine::LocationStatus::Initializing);
    ask();
    runSeconds(9, [&](double t) {
        // The status changes before the frame at 7.75 is stepped, yet the answer is still a
        // failure: becoming ready during the last wait comes too late.
        if (t == 7.75)
            location.setStatus(engine::LocationStatus::Running);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reading, (Reading{false, 0, 0}));
}

TEST_F(GPSAddressTest, FailureReportsFalseAndLeavesTheServiceStarted) {
    location.setStatusOnStart(engine::LocationStatus::Failed);
    ask();
    harness.frames(1);
    EXPECT_EQ(reading, (Reading{false, 0, 0}));
    EXPECT_EQ(location.status(), engine::LocationStatus::Failed);
}

TEST_F(GPSAddressTest, DisabledAnswersAtOnce) {
    engine::FixedLocationService disabled{false, 1, 2};
    harness.social().location = &disabled;
    EXPECT_FALSE(GPSAddress::IsGPSEnable());
    ask();
    // No frame has been stepped, so the answer came within the call itself, and the service was
    // not started.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reading, (Reading{false, 0, 0}));
    EXPECT_EQ(disabled.startCount(), 0);
    // The local service is about to go out of scope, so the pointer is cleared; a null service
    // must also count as disabled.
    harness.social().location = nullptr;
    EXPECT_FALSE(GPSAddress::IsGPSEnable());
}

} // namespace
} // namespace velmor
