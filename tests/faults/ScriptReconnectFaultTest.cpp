// A script that connects its LuaNetClient again: from inside its status listener after the
// server closed, after Destroy, and while it is still connected. The process must not abort, the
// new connection's statuses must reach the script, and its requests must be answered.

#include "lua/ShellFixture.h"

#include "RawPeer.h"
#include "net/client/NetManager.h"
#include "support/Wait.h"

namespace velmor::faults {
namespace {

class ScriptReconnectFaultTest : public test::ShellFixture {
protected:
    void start(const std::string &mainLua) {
        writeScript("Main.lua", mainLua);
        createApp();
        app->StartGame();
    }
    // Steps frames until done() or five seconds have passed.
    bool stepUntil(const std::function<bool()> &done) {
        return done() || velmor::test::pumpUntil([this] { loop->step(); }, done);
    }
    // Answers the next request the peer reads with its own parameters.
    bool answerNext(RawPeer &peer) {
        for (int i = 0; i < 4; ++i) {
            bool answered = false;
            // Frames steps while the peer waits, so the script's sends go out.
            for (int n = 0; n < 200 && !answered; ++n) {
                loop->step();
                auto packet = peer.readPacket(10);
                if (!packet || packet->getByte("a") != client::ACTION_OPERATION)
                    continue;
                auto p = packet->getTObject("p");
                peer.write(responseFrame(p->getInt("$gi"), p->getTObject("$p")->toJson()));
                answered = true;
            }
            if (answered)
                return true;
        }
        return false;
    }
    std::string luaAddress(const RawPeer &peer) const { return std::to_string(peer.port()); }
};

TEST_F(ScriptReconnectFaultTest, ConnectAgainFromTheStatusListenerAfterTheServerClosed) {
    RawPeer peer;
    start(R"(
        codes, answers = {}, {}
        net = velmor.loom.LuaNetClient.New("game.example:)" +
          luaAddress(peer) + R"(", "game", {})
        net:SetCallBackListener(function(obj, cmd, result, text) answers[#answers + 1] = text end)
        net:SetNetConnectListener(function(obj, code)
            codes[#codes + 1] = code
            if code ~= 0 then net:Connect() end
            if code == 0 and #codes > 1 then net:Send('echo', '{"again":1}', function() end) end
        end)
        net:Connect()
    )");
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(stepUntil([&] { return eval<int>("#codes") == 1; }));
    peer.closeConnection();
    ASSERT_TRUE(stepUntil([&] { return peer.pendingConnection(0); }))
        << "the script's second Connect reached the server";
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(stepUntil([&] { return eval<int>("#codes") == 3; }));
    EXPECT_EQ(eval<std::string>("table.concat(codes, ' ')"), "0 7 0");
    ASSERT_TRUE(answerNext(peer));
    ASSERT_TRUE(stepUntil([&] { return eval<int>("#answers") == 1; }));
    EXPECT_EQ(eval<std::string>("answers[1]"), R"({"again":1})");
    EXPECT_TRUE(eval<bool>("net.IsConnected"));
    lua().doString("net:Destroy()");
}

TEST_F(ScriptReconnectFaultTest, ConnectAfterDestroyAndWhileConnected) {
    RawPeer peer;
    start(R"(
        codes, answers = {}, {}
        net = velmor.loom.LuaNetClient.New("game.example:)" +
          luaAddress(peer) + R"(", "game", {})
        function listen()
            net:SetCallBackListener(function(obj, cmd, result, text)
                answers[#answers + 1] = text
            end)
            net:SetNetConnectListener(function(obj, code)
                codes[#codes + 1] = code
                if code == 0 then net:Send('echo', '{"n":' .. #codes .. '}', function() end) end
            end)
        end
        listen()
        net:Connect()
    )");
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(answerNext(peer));
    ASSERT_TRUE(stepUntil([&] { return eval<int>("#answers") == 1; }));
    // Connecting while connected changes nothing; after Destroy the adapter connects afresh.
    lua().doString("net:Connect()");
    EXPECT_FALSE(peer.pendingConnection(50));
    lua().doString("net:Destroy(); listen(); net:Connect()");
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(answerNext(peer));
    ASSERT_TRUE(stepUntil([&] { return eval<int>("#answers") == 2; }));
    EXPECT_EQ(eval<std::string>("table.concat(codes, ' ')"), "0 0");
    EXPECT_EQ(eval<std::string>("table.concat(answers, ' ')"), R"({"n":1} {"n":2})");
    lua().doString("net:Destroy()");
    EXPECT_EQ(client::NetManager::clientCount(), 0u);
}

} // namespace
} // namespace velmor::faults
