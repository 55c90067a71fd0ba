// A script that raises an error inside a listener the shell calls: a per-frame function and the
// pause and resume handlers. The error must be reported with the script's own message, and
// every other listener, the frame loop and the Lua state must carry on as if nothing happened.

#include "lua/ShellFixture.h"

#include "devserver/GameServer.h"
#include "net/client/NetManager.h"
#include "support/Wait.h"

namespace velmor::faults {
namespace {

using engine::LogType;

// Runs Lua scripts that raise errors inside callbacks and checks that the damage stays inside the
// failing call. Each test hands a Main.lua to `start`, drives the app through the frame loop or by
// direct host calls, then reads the script's global counters with `eval` and the captured log with
// `errorsMentioning`. The scripts count or record a call before raising the error, so a failing
// call still leaves a trace to compare with the log.
class ScriptFaultTest : public test::ShellFixture {
protected:
    void start(const std::string &mainLua) {
        writeScript("Main.lua", mainLua);
        createApp();
        app->StartGame();
    }
    // Counts log entries, not occurrences: an entry adds one if it is an Error or Exception and
    // contains `part` anywhere. Because it matches substrings, a short `part` also picks up longer
    // messages that contain it.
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
    // The script puts its call counter in the message, so the five frames log "listener broke 1"
    // to "listener broke 5" and only the third matches. With `FRAMES` at 30 or more, "listener
    // broke 30" would match too and this count would no longer be 1.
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
    // Both handlers are called straight from C++, so an error that escaped the first call as an
    // exception would end the test before the resume handler ran.
    lua.OnApplicationPause1();
    lua.OnApplicationActive();
    loop->step();
    EXPECT_EQ(errorsMentioning("pause handler broke"), 1);
    EXPECT_EQ(eval<int>("resumed"), 1);
}

TEST_F(ScriptFaultTest, ErrorInANetworkListenerLosesNoAnswerAndNoEvent) {
    devserver::GameServer server;
    start(R"(
        answers, events, broke = {}, {}, 0
        net = velmor.loom.LuaNetClient.New("127.0.0.1:)" +
          std::to_string(server.port()) + R"(", "game", {})
        net:SetCallBackListener(function(obj, cmd, result, text)
            answers[#answers + 1] = text
            if text == '{"n":2}' then broke = broke + 1; error('answer listener broke') end
        end)
        net:SetNetEventListener(function(obj, cmd, text)
            events[#events + 1] = cmd
            if #events == 1 then error('event listener broke') end
        end)
        net:SetNetConnectListener(function(obj, code)
            if code ~= 0 then return end
            for n = 1, 4 do net:Send('echo', '{"n":' .. n .. '}', function() end) end
            net:Send('push', '{"cmd":"deal","count":3,"p":{}}', function() end)
        end)
        net:Connect()
    )");
    // Five answers are the four echoes plus the reply to the push request, and its "count":3
    // accounts for the three events. The result of the wait is not checked, so after a timeout the
    // comparisons below show what did arrive.
    velmor::test::pumpUntil(
        [this] { loop->step(); },
        [this] { return eval<int>("#answers") >= 5 && eval<int>("#events") >= 3; });
    // The listener stores the text before it raises the error, so {"n":2} belongs in the list
    // once; a repeated delivery would show up as a second copy.
    EXPECT_EQ(eval<std::string>("table.concat(answers, ' ')"),
              R"({"n":1} {"n":2} {"n":3} {"n":4} {"cmd":"deal","count":3,"p":{}})")
        << "the answers after the failing call arrive, in order";
    EXPECT_EQ(eval<std::string>("table.concat(events, ' ')"), "deal deal deal");
    EXPECT_EQ(eval<int>("broke"), 1) << "the failing answer is not delivered twice";
    EXPECT_EQ(errorsMentioning("answer listener broke"), 1);
    EXPECT_EQ(errorsMentioning("event listener broke"), 1);
    EXPECT_TRUE(eval<bool>("net.IsConnected")) << "a script error does not cost the connection";
    // `server` is a local and goes away before the fixture does, so the client side is closed here
    // while the server still exists.
    lua().doString("net:Destroy()");
    client::NetManager::killAllConnection();
}

} // namespace
} // namespace velmor::faults
