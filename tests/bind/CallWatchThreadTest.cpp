// The watch on calls from C++ into a state, and the watchdog that stops scripts through it:
// nested calls are bounded, an interrupt from another thread stops exactly the call it was
// meant for and cannot be caught, and the watchdog's three rules fire when they should and
// leave healthy calls alone.

#include "LuaTestUtil.h"

#include "bind/CallWatch.h"
#include "bind/ScriptWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace velmor::bind;
using velmor::bind::test::eval;
using namespace std::chrono_literals;

namespace {

class CallWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        state.setCompilerEnabled(false);
        // Collects what protected calls report. A LuaFunction call that fails returns false, and
        // its message is found here.
        state.core().setErrorReporter([this](const std::string &m) { errors.push_back(m); });
        // again(f): calls f from C++, as a native callback the shell runs at once.
        lua_State *L = state.get();
        lua_pushnil(L);
        lua_pushcclosure(
            L,
            [](lua_State *L) -> int {
                bool failed = false;
                {
                    LuaFunction f(L, 1);
                    try {
                        f.call();
                    } catch (const ScriptError &e) {
                        // The message is copied onto the Lua stack inside the handler, as the
                        // exception and its text are gone once the block ends.
                        lua_pushstring(L, e.what());
                        failed = true;
                    }
                }
                // As the trampoline does: no C++ object is alive when the error unwinds.
                return failed ? lua_error(L) : 0;
            },
            1);
        lua_setglobal(L, "again");
    }
    CallWatch &watch() { return state.core().watch(); }

    // Runs `source` from C++ while another thread interrupts it once it runs.
    std::string interruptWhileRunning(const std::string &source, const std::string &detail) {
        // The source must keep running until it is interrupted. If it ended before this thread saw
        // it, the wait below would not finish and neither would the join; if it ended during the
        // pause, the serial would be out of date and the interrupt would hit nothing.
        std::thread stopper([&] {
            while (!watch().running())
                std::this_thread::yield();
            // Taken once a call is running, so that the interrupt is tied to that call and not to
            // a later one.
            std::uint64_t serial = watch().serial();
            std::this_thread::sleep_for(20ms);
            watch().interrupt(serial, detail);
        });
        std::string error = velmor::bind::test::runError(state, source);
        // Joined before returning, since the thread uses this function's arguments by reference.
        stopper.join();
        return error;
    }

    LuaState state;
    std::vector<std::string> errors;
};

TEST_F(CallWatchTest, CallsNestedThroughCppAreBoundedWithAStackOverflowScriptError) {
    // Each dive counts itself and then goes one level deeper through C++, so `depth` ends as the
    // number of dives that ran; the refused one never gets to count. The outer pcall receives the
    // error, which lets the chunk finish normally.
    state.doString(R"(
        depth = 0
        function dive()
            depth = depth + 1
            again(dive)
        end
        ok, err = pcall(dive)
    )");
    EXPECT_EQ(eval<int>(state, "depth"), CallWatch::MAX_DEPTH);
    EXPECT_EQ(errors.size(), 1u) << "reported once, by the innermost protected call";
    EXPECT_NE(errors.at(0).find(CallWatch::STACK_OVERFLOW), std::string::npos) << errors.at(0);
    // The levels must be given back on the error path too, or later calls would start with less
    // room.
    EXPECT_EQ(watch().depth(), 0) << "every level came back";
    EXPECT_EQ(eval<int>(state, "1 + 1"), 2);
}

TEST_F(CallWatchTest, AnInterruptStopsALoopThatNeverEnds) {
    struct Case {
        const char *name;
        const char *source;
    };
    // Each source resists in its own way: a loop with an empty body, one that does work, one whose
    // pcall would swallow an ordinary error and go on, and one that runs in a call nested through
    // C++.
    const Case cases[] = {
        {"empty loop", "while true do end"},
        {"busy loop", "local n = 0 while true do n = n + 1 end"},
        {"loop that catches every error",
         "while true do pcall(function() while true do end end) end"},
        {"loop in a callback", "again(function() while true do end end)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the limit of one report applies to this source alone.
        errors.clear();
        std::string error = interruptWhileRunning(c.source, "");
        // rfind with position 0 succeeds only at the start of the text, so the message has to
        // begin with the marker.
        EXPECT_EQ(error.rfind(CallWatch::INTERRUPTED, 0), 0u) << error;
        EXPECT_NE(error.find("stack traceback:"), std::string::npos) << error;
        EXPECT_LE(errors.size(), 1u) << "a nested call reports it once at most";
        EXPECT_EQ(eval<int>(state, "2 + 2"), 4) << "the next call is not interrupted";
    }
}

TEST_F(CallWatchTest, TheDetailNamesTheGlobalFunctionTheShellCalled) {
    state.doString("function heavyFrame() while true do end end");
    LuaFunction heavy = state.getFunction("heavyFrame");
    std::thread stopper([&] {
        while (!watch().running())
            std::this_thread::yield();
        // The detail is appended after the function's name and position. The position reads
        // chunk:1 because heavyFrame is defined on the first line of its chunk.
        watch().interrupt(watch().serial(), "ran past the frame budget of 5 ms");
    });
    EXPECT_FALSE(heavy.call());
    stopper.join();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("script interrupted: function 'heavyFrame' (chunk:1) ran past the "
                              "frame budget of 5 ms",
                              0),
              0u)
        << errors[0];
}

TEST_F(CallWatchTest, AnInterruptForACallThatEndedLeavesTheNextCallAlone) {
    state.doString("function quick() return 1 end");
    LuaFunction quick = state.getFunction("quick");
    ASSERT_TRUE(quick.call());
    // The serial of a call that has already returned. An interrupt carrying it is refused, and the
    // three calls that follow show that none was left pending.
    std::uint64_t ended = watch().serial();
    EXPECT_FALSE(watch().running());
    EXPECT_FALSE(watch().interrupt(ended, "")) << "nothing runs to interrupt";
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(quick.call());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(watch().interruptsFired(), 0);
}

// The watchdog against a manual script: each case runs one call and says how it should end.
class ScriptWatchdogTest : public CallWatchTest {};

TEST_F(ScriptWatchdogTest, TheBudgetStopsOnlyACallThatRunsPastIt) {
    ScriptWatchdog::Options options;
    // The light loop ends far below 50 ms, while the heavy one wants 5 seconds. The 3-second limit
    // lies between the two, so it can be met only if the call was cut short.
    options.callBudget = 50ms;
    ScriptWatchdog dog(state.core().watchShared(), options);
    state.doString(R"(
        function light() local n = 0 for i = 1, 1000 do n = n + i end return n end
        function heavy() local t = os.clock() while os.clock() - t < 5 do end end
    )");
    EXPECT_TRUE(state.getFunction("light").call());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(state.getFunction("heavy").call());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "cut short, not run to its end";
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("function 'heavy' (chunk:3) ran past the frame budget of 50 ms"),
              std::string::npos)
        << errors[0];
}

TEST_F(ScriptWatchdogTest, AStopLetsAHealthyCallFinishAndInterruptsAStuckOne) {
    // Atomic because the watchdog has to look at it while the script occupies the test's own
    // thread.
    std::atomic<bool> stop{false};
    ScriptWatchdog::Options options;
    options.stopWhen = [&stop] { return stop.load(); };
    ScriptWatchdog dog(state.core().watchShared(), options);
    state.doString(R"(
        function short() local t = os.clock() while os.clock() - t < 0.05 do end return true end
        function stuck() while true do end end
    )");
    // The stop is already wanted when both calls start. The short one needs 50 ms and may finish;
    // the endless one is interrupted after the grace.
    stop = true;
    EXPECT_TRUE(state.getFunction("short").call()) << "well within the grace";
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(state.getFunction("stuck").call());
    ASSERT_EQ(errors.size(), 1u);
    // This rule adds no detail, so the traceback follows the marker directly.
    EXPECT_EQ(errors[0].rfind("script interrupted\nstack traceback:", 0), 0u) << errors[0];
}

TEST_F(ScriptWatchdogTest, AStuckCallIsInterruptedAndReportedOnce) {
    std::atomic<int> stuck{0};
    ScriptWatchdog::Options options;
    // Both calls go past 100 ms and are interrupted, yet the callback runs once for the two
    // together. The counter is atomic because the callback may run outside the test's thread.
    options.stuckAfter = 100ms;
    options.onStuck = [&stuck] { ++stuck; };
    ScriptWatchdog dog(state.core().watchShared(), options);
    state.doString("function spin() while true do end end");
    EXPECT_FALSE(state.getFunction("spin").call());
    EXPECT_FALSE(state.getFunction("spin").call());
    EXPECT_EQ(errors.size(), 2u) << "each stuck call is stopped";
    EXPECT_EQ(stuck.load(), 1) << "the owner hears of it once";
}

} // namespace
