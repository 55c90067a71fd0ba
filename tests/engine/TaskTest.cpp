/*
 * Runs coroutine tasks on a frame loop with a manual clock and checks in which frame, and where
 * within it, they resume. A task is started through a component, its host, and runs at once up to
 * its first co_await; after that each loop step may resume it. The host and the tasks write to one
 * journal, whose order shows how they interleave. Other tests follow how tasks end: finished,
 * stopped, failed, or with their host or the loop.
 */
#include "engine/Task.h"
#include "EngineTestSupport.h"
#include "engine/FrameLoop.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmor::engine {
namespace {

using Journal = std::vector<std::string>;

// A host whose update and late update mark the journal, so task resumptions can be placed
// within the frame.
class Host : public Component {
public:
    explicit Host(Journal &journal) : journal(journal) {}
    Journal &journal;

protected:
    void update() override { journal.push_back("update"); }
    void lateUpdate() override { journal.push_back("late"); }
};

// Member order matters: the host is created from the loop and the journal, so both must be
// declared before it. The scene owns the host, and only a reference is kept here.
struct Fixture {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FrameLoop loop{clock};
    Journal journal;
    Host &host = loop.scene().createGameObject("host").addComponent<Host>(journal);

    void frames(int n) {
        for (int i = 0; i < n; ++i)
            loop.step();
    }
    std::string frameMark() const { return "f" + std::to_string(loop.time().frameCount); }
};

// The fixture is taken by reference and used after each wait, so it must outlive the task.
Task waitsInOrder(Fixture &f) {
    f.journal.push_back("begin " + f.frameMark());
    co_await nextFrame();
    f.journal.push_back("next " + f.frameMark());
    co_await endOfFrame();
    f.journal.push_back("end " + f.frameMark());
    co_await nextFrame();
    f.journal.push_back("done " + f.frameMark());
}

TEST(TaskTest, RunsToTheFirstWaitAtOnceThenStepsWithTheFrames) {
    Fixture f;
    f.loop.step();
    // Drops the host's marks from frame 1, so the journal starts with the task.
    f.journal.clear();
    TaskRef ref = f.host.startTask(waitsInOrder(f));
    EXPECT_EQ(f.journal, (Journal{"begin f1"}));
    EXPECT_TRUE(ref.isRunning());
    f.frames(2);
    // nextFrame() resumes between update and late update; endOfFrame() resumes after late update
    // of the same frame. That is why "next f2" and "end f2" stand on either side of "late".
    EXPECT_EQ(f.journal, (Journal{"begin f1", "update", "next f2", "late", "end f2", "update",
                                  "done f3", "late"}));
    EXPECT_EQ(ref.state(), TaskState::Finished);
}

Task waitsSeconds(Fixture &f, double s, int *resumedAt) {
    co_await seconds(s);
    *resumedAt = f.loop.time().frameCount;
}

TEST(TaskTest, SecondsWaitUntilThatMuchFrameTimeHasPassed) {
    struct Case {
        const char *name;
        double seconds;
        int frame; // at 60 frames per second, started in frame 1 (time 0)
    };
    // Frame n is at (n - 1) / 60 s. 0.49 s is 29.4 frames, rounded up to 30, so the task resumes
    // in frame 31; 0.51 s is 30.6, so 31 frames and frame 32.
    const Case cases[] = {
        {"zero waits one frame", 0, 2},
        {"just under half a second", 0.49, 31},
        {"between frames rounds up", 0.51, 32},
        {"a little more", 0.52, 33},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.loop.step();
        int resumedAt = 0;
        TaskRef ref = f.host.startTask(waitsSeconds(f, c.seconds, &resumedAt));
        // The limit of 100 frames ends the loop if the task never resumes; resumedAt then stays 0
        // and the check fails.
        while (ref.isRunning() && f.loop.time().frameCount < 100)
            f.loop.step();
        EXPECT_EQ(resumedAt, c.frame);
    }
}

Task waitsUntil(bool &flag, bool &resumed) {
    co_await until([&flag] { return flag; });
    resumed = true;
}

TEST(TaskTest, UntilChecksOncePerFrameFromTheNextFrameOn) {
    Fixture f;
    // The flag is already true when the task starts, yet until() still suspends. It is cleared
    // before the first frame, so the task never sees that early true.
    bool flag = true, resumed = false;
    f.host.startTask(waitsUntil(flag, resumed));
    EXPECT_FALSE(resumed);
    flag = false;
    f.frames(3);
    EXPECT_FALSE(resumed);
    flag = true;
    f.loop.step();
    EXPECT_TRUE(resumed);
}

// The guard's destructor sets steps to -100 when the coroutine's locals are destroyed. The loop
// never ends by itself, so that value shows the task was torn down from outside.
Task forever(int &steps) {
    struct Guard {
        int &steps;
        ~Guard() { steps = -100; }
    } guard{steps};
    for (;;) {
        ++steps;
        co_await nextFrame();
    }
}

TEST(TaskTest, TaskStopsWhenItsHostIsDestroyedAndItsLocalsAreReleased) {
    Fixture f;
    int steps = 0;
    TaskRef ref = f.host.startTask(forever(steps));
    f.frames(2);
    // One step at the start plus one in each of two frames.
    EXPECT_EQ(steps, 3);
    f.host.destroy();
    // destroy() takes effect during the next loop step, so the task is still running here.
    EXPECT_TRUE(ref.isRunning());
    f.loop.step();
    EXPECT_EQ(ref.state(), TaskState::Stopped);
    EXPECT_EQ(steps, -100);
    EXPECT_EQ(f.loop.tasks().runningCount(), 0);
}

TEST(TaskTest, ATaskStartedWhileItsHostIsBeingDestroyedStopsToo) {
    struct Restarting : Component {
        int *steps = nullptr;
        TaskRef late;
        // Starting the task runs its first step at once, inside the destruction. The new task must
        // then be stopped with the rest, or it would go on without a host.
        void onDestroy() override { late = startTask(forever(*steps)); }
    };
    Fixture f;
    int steps = 0;
    auto &host = f.loop.scene().createGameObject("o").addComponent<Restarting>();
    // Must be set before the host is destroyed, as onDestroy() dereferences it.
    host.steps = &steps;
    host.destroy();
    f.loop.step();
    EXPECT_EQ(f.loop.tasks().runningCount(), 0);
    EXPECT_EQ(steps, -100);
}

TEST(TaskTest, StopEndsATaskBeforeItsNextStep) {
    Fixture f;
    int steps = 0;
    TaskRef ref = f.host.startTask(forever(steps));
    ref.stop();
    EXPECT_EQ(ref.state(), TaskState::Stopped);
    f.loop.step();
    // The state changes at once, but the locals are only required to be gone after the next frame.
    EXPECT_EQ(steps, -100);
}

Task child(Fixture &f, int frames) {
    for (int i = 0; i < frames; ++i)
        co_await nextFrame();
    f.journal.push_back("child done " + f.frameMark());
}

// Awaiting a TaskRef waits for that task's end. The child runs up to its own first wait inside
// startTask(), before the parent suspends.
Task parent(Fixture &f) {
    TaskRef sub = f.host.startTask(child(f, 2));
    co_await sub;
    f.journal.push_back("parent resumed " + f.frameMark() + " " + taskStateName(sub.state()));
}

TEST(TaskTest, ATaskCanStartAnotherAndWaitForItsEnd) {
    Fixture f;
    f.loop.step();
    f.journal.clear();
    TaskRef ref = f.host.startTask(parent(f));
    f.frames(4);
    // Removes the host's marks, as only the order of the two tasks matters here.
    std::erase_if(f.journal, [](const std::string &s) { return s == "update" || s == "late"; });
    // The child ends in frame 3; the parent sees it at its next check, one frame later.
    EXPECT_EQ(f.journal, (Journal{"child done f3", "parent resumed f4 finished"}));
    EXPECT_EQ(ref.state(), TaskState::Finished);
}

// Throws after a wait, so the exception arises inside a loop step and not in the caller of
// startTask().
Task throwsAfterAFrame() {
    co_await nextFrame();
    throw std::runtime_error("task broke");
}

TEST(TaskTest, AnExceptionFailsTheTaskWithItsTextInTheLog) {
    Fixture f;
    test::LogCapture log;
    TaskRef ref = f.host.startTask(throwsAfterAFrame());
    // The step itself must not throw: the exception is kept as the task's error text and logged.
    f.loop.step();
    EXPECT_EQ(ref.state(), TaskState::Failed);
    EXPECT_EQ(ref.error(), "task broke");
    EXPECT_TRUE(log.contains(LogType::Exception, "task broke"));
}

TEST(TaskTest, QuitStopsRunningTasks) {
    Fixture f;
    int steps = 0;
    TaskRef ref = f.host.startTask(forever(steps));
    f.loop.requestQuit();
    // The quit is carried out by this step, which stops the task and releases its locals.
    f.loop.step();
    EXPECT_EQ(ref.state(), TaskState::Stopped);
    EXPECT_EQ(steps, -100);
}

} // namespace
} // namespace velmor::engine
