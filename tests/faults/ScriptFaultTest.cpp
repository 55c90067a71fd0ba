// A script that raises an error inside a listener the shell calls: a per-frame function and the
// pause and resume handlers. The error must be reported with the script's own message, and
// every other listener, the frame loop and the Lua state must carry on as if nothing happened.

#include "lua/ShellFixture.h"

namespace velmor::faults {
namespace {

using engine::LogType;

class ScriptFaultTest : public test::ShellFixture {
protected:
    void start(const std::string &mainLua) {
        writeScript("Main.lua", mainLua);
        createApp();
        app->StartGame();
    }
    int errorsMentioning(const std::string &part) const {
        int n = 0;
        for (const auto &[type, text] : log)
            n += (type == LogType::Error || type == LogType::Exception) &&
                 text.find(part) != std::string::npos;
        return n;
    }
};

TEST_F(ScriptFaultTest, ErrorInAFrameListenerSparesTheOtherListenersAndTheLoop) {
    start(R"(
        before, after, failing = 0, 0, 0
        Engine.Frame.Add(function() before = before + 1 end)
        Engine.Frame.Add(function()
            failing = failing + 1
            error('listener broke ' .. failing)
        end)
        Engine.Frame.Add(function() after = after + 1 end)
    )");
    constexpr int FRAMES = 5;
    for (int i = 0; i < FRAMES; ++i)
        loop->step();
    EXPECT_EQ(eval<int>("before"), FRAMES);
    EXPECT_EQ(eval<int>("after"), FRAMES) << "a listener after the failing one still runs";
    EXPECT_EQ(eval<int>("failing"), FRAMES) << "the failing listener is called again next frame";
    EXPECT_EQ(errorsMentioning("listener broke"), FRAMES) << "each error is reported once";
    EXPECT_EQ(errorsMentioning("listener broke 3"), 1);
    EXPECT_EQ(eval<int>("1 + 1"), 2) << "the Lua state is still usable";
}

TEST_F(ScriptFaultTest, ErrorInThePauseHandlerStillLetsTheResumeHandlerRun) {
    start(R"(
        resumed = 0
        function OnApplicationPause() error('pause handler broke') end
        function OnApplicationActive() resumed = resumed + 1 end
    )");
    ZebLuaClient &lua = host();
    lua.OnApplicationPause1();
    lua.OnApplicationActive();
    loop->step();
    EXPECT_EQ(errorsMentioning("pause handler broke"), 1);
    EXPECT_EQ(eval<int>("resumed"), 1);
}

} // namespace
} // namespace velmor::faults
