/*
 * Steps a FrameLoop on a ManualClock, so frame times can be compared with exact values and no real
 * time has to pass. In normal mode the loop's own wait between frames moves the clock; in fast
 * mode it moves when a test advances it. After stepping, the tests read the loop's time values or
 * what their components recorded. Components are added to the loop's scene before the first step,
 * which already updates them.
 */
#include "engine/FrameLoop.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmor::engine {
namespace {

struct Fixture {
    // Declared before the loop because members are initialised in declaration order and the loop's
    // initialiser reads it.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FrameLoop loop{clock};
};

TEST(FrameLoopTest, TargetFrameRateSpacesFramesBySixtiethsOfASecond) {
    Fixture f;
    EXPECT_EQ(f.loop.settings().targetFrameRate, 60);
    f.loop.step();
    EXPECT_EQ(f.loop.time().frameCount, 1);
    // The first frame has no earlier one to measure from, so its delta is 0. Three frames
    // therefore span two periods, which is why time reads 2/60 below and not 3/60.
    EXPECT_DOUBLE_EQ(f.loop.time().deltaTime, 0);
    f.loop.step();
    f.loop.step();
    EXPECT_EQ(f.loop.time().frameCount, 3);
    EXPECT_NEAR(f.loop.time().deltaTime, 1.0 / 60, 1e-9);
    EXPECT_NEAR(f.loop.time().time, 2.0 / 60, 1e-9);
    EXPECT_NEAR(f.loop.time().unscaledTime, 2.0 / 60, 1e-9);
}

TEST(FrameLoopTest, FramesStayOnTheirScheduleWhenOneStartsLateAndALongOneStartsItAgain) {
    // Each frame's work (or a late wake-up) moves the clock on by its own amount; the frames
    // after it start on the sixtieths of a second of the schedule, as long as they can.
    struct Worker : Component {
        explicit Worker(ManualClock &clock) : _clock(clock) {}
        void update() override {
            // Frames beyond the end of the list take no time. The last two rows rely on this: they
            // give four amounts of work but five starts.
            if (next < work.size())
                _clock.advance(work[next++]);
        }
        std::vector<double> work;
        std::size_t next = 0;

    private:
        ManualClock &_clock;
    };
    const double period = 1.0 / 60;
    struct Row {
        const char *name;
        std::vector<double> work;   // seconds of each frame's work
        std::vector<double> starts; // when each frame after the first starts
    };
    // Frame i (from the second) starts at starts[i] and works for work[i].
    const Row rows[] = {
        {"short frames", {0.004, 0.004, 0.004}, {period, 2 * period, 3 * period}},
        {"a frame that ends late is followed by a shorter wait",
         {0.004, 0.020, 0.004, 0.004},
         {period, 2 * period, 2 * period + 0.020, 4 * period, 5 * period}},
        {"a frame longer than a period restarts the schedule without a burst",
         {0.004, 0.1, 0.004, 0.004},
         {period, 2 * period, 2 * period + 0.1, 3 * period + 0.1, 4 * period + 0.1}},
    };
    // In the second row, the frame at 2/60 (0.0333) works 0.020 and ends at 0.0533, past its
    // successor's slot at 0.05. That one starts at once, ends at 0.0573, and the next waits for
    // the old slot at 4/60. In the third row the delay of 0.1 covers several slots; they are
    // dropped and the periods are counted again from the late start.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        auto &worker = f.loop.scene().createGameObject("w").addComponent<Worker>(*f.clock);
        worker.work = row.work;
        f.loop.step(); // components start in their first frame
        // The first step has already updated the worker and used up work[0]. Rewinding pairs
        // work[i] with starts[i]; the 0.004 spent in the first frame fits inside a period and does
        // not delay the second.
        worker.next = 0;
        for (std::size_t i = 0; i < row.starts.size(); ++i) {
            f.loop.step();
            EXPECT_NEAR(f.loop.time().unscaledTime, row.starts[i], 1e-9) << "frame " << i + 2;
        }
    }
}

TEST(FrameLoopTest, FastModeDoesNotWaitBetweenFrames) {
    Fixture f;
    f.loop.setFast(true);
    f.loop.step();
    f.loop.step();
    EXPECT_DOUBLE_EQ(f.loop.time().time, 0);
    // Without the wait nothing else moves the clock, so this whole half second becomes the next
    // frame's delta.
    f.clock->advance(0.5);
    f.loop.step();
    EXPECT_DOUBLE_EQ(f.loop.time().deltaTime, 0.5);
}

TEST(FrameLoopTest, TimeScaleScalesFrameTimeButNotUnscaledTime) {
    Fixture f;
    f.loop.setTimeScale(0.5);
    f.loop.step();
    f.loop.step();
    EXPECT_NEAR(f.loop.time().deltaTime, 0.5 / 60, 1e-9);
    EXPECT_NEAR(f.loop.time().unscaledDeltaTime, 1.0 / 60, 1e-9);
}

TEST(FrameLoopTest, QuitsAfterFramesOrSeconds) {
    struct Case {
        const char *name;
        int frames;
        double seconds;
        int expectedFrames;
    };
    // A limit of 0 is switched off. Frame n starts at (n - 1)/60, so frame 60 starts at 0.983,
    // still short of 0.99, and frame 61 at 1.0 is the first to reach it.
    const Case cases[] = {
        {"five frames", 5, 0, 5},
        {"just under a second at 60 per second", 0, 0.99, 61},
        {"frames first", 3, 10.0, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.loop.setQuitAfterFrames(c.frames);
        f.loop.setQuitAfterSeconds(c.seconds);
        f.loop.run();
        EXPECT_TRUE(f.loop.hasQuit());
        EXPECT_EQ(f.loop.time().frameCount, c.expectedFrames);
    }
}

TEST(FrameLoopTest, PostedWorkRunsAtTheStartOfTheNextFrameBeforeUpdates) {
    struct Probe : Component {
        void update() override { seen.push_back("update"); }
        std::vector<std::string> seen;
    };
    Fixture f;
    auto &probe = f.loop.scene().createGameObject("o").addComponent<Probe>();
    f.loop.post([&] { probe.seen.push_back("posted"); });
    // post() queues the work even when called from the thread that steps the loop; nothing runs
    // until the next step.
    EXPECT_TRUE(probe.seen.empty());
    f.loop.step();
    EXPECT_EQ(probe.seen, (std::vector<std::string>{"posted", "update"}));
}

TEST(FrameLoopTest, FixedUpdateRunsOncePerFixedStepOfFrameTime) {
    struct Counter : Component {
        void fixedUpdate() override { ++count; }
        int count = 0;
    };
    Fixture f;
    auto &counter = f.loop.scene().createGameObject("o").addComponent<Counter>();
    f.loop.setFast(true);
    f.loop.step();
    EXPECT_EQ(counter.count, 0);
    f.clock->advance(0.05);
    f.loop.step();
    EXPECT_EQ(counter.count, 2);
    // Ten seconds hold far more fixed steps than one frame may run. The excess is dropped: the
    // 0.02 advanced afterwards adds one call, where a kept backlog would add another full batch.
    f.clock->advance(10);
    f.loop.step();
    EXPECT_EQ(counter.count, 2 + FrameLoop::MAX_FIXED_STEPS_PER_FRAME);
    f.clock->advance(0.02);
    f.loop.step();
    EXPECT_EQ(counter.count, 3 + FrameLoop::MAX_FIXED_STEPS_PER_FRAME);
}

TEST(FrameLoopTest, DestroyingTheLoopDestroysTheScene) {
    // Outside the inner block because the recorder still writes to it while the loop is being
    // destroyed.
    std::vector<std::string> journal;
    {
        Fixture f;
        f.loop.scene().createGameObject("o").addComponent<test::Recorder>(journal, "a");
        f.loop.step();
    }
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "a.destroy");
    EXPECT_EQ(FrameLoop::current(), nullptr);
}

} // namespace
} // namespace velmor::engine
