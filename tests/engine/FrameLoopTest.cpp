#include "engine/FrameLoop.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

namespace velmor::engine {
namespace {

struct Fixture {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FrameLoop loop{clock};
};

TEST(FrameLoopTest, TargetFrameRateSpacesFramesBySixtiethsOfASecond) {
    Fixture f;
    EXPECT_EQ(f.loop.settings().targetFrameRate, 60);
    f.loop.step();
    EXPECT_EQ(f.loop.time().frameCount, 1);
    EXPECT_DOUBLE_EQ(f.loop.time().deltaTime, 0);
    f.loop.step();
    f.loop.step();
    EXPECT_EQ(f.loop.time().frameCount, 3);
    EXPECT_NEAR(f.loop.time().deltaTime, 1.0 / 60, 1e-9);
    EXPECT_NEAR(f.loop.time().time, 2.0 / 60, 1e-9);
    EXPECT_NEAR(f.loop.time().unscaledTime, 2.0 / 60, 1e-9);
}

TEST(FrameLoopTest, FastModeDoesNotWaitBetweenFrames) {
    Fixture f;
    f.loop.setFast(true);
    f.loop.step();
    f.loop.step();
    EXPECT_DOUBLE_EQ(f.loop.time().time, 0);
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
    f.clock->advance(10);
    f.loop.step();
    EXPECT_EQ(counter.count, 2 + FrameLoop::MAX_FIXED_STEPS_PER_FRAME);
    f.clock->advance(0.02);
    f.loop.step();
    EXPECT_EQ(counter.count, 3 + FrameLoop::MAX_FIXED_STEPS_PER_FRAME);
}

TEST(FrameLoopTest, DestroyingTheLoopDestroysTheScene) {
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
