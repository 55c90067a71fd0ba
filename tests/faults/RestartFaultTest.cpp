// RestartGame while a TCP and an HTTP request of the scripts are still waiting for their answers:
// the old Lua state closes before the answers arrive. The answers must not call into the closed
// state nor reach the fresh one's listeners; the connections survive the restart; the fresh
// scripts' own requests are answered.

#include "lua/ShellFixture.h"

#include "devserver/GameServer.h"
#include "devserver/HttpGameServer.h"
#include "net/client/NetManager.h"
#include "net/client/VelmorClient.h"
#include "net/client/transport/HttpClient.h"
#include "support/Wait.h"

namespace velmor::faults {
namespace {

using engine::LogType;
using namespace std::chrono_literals;

class RestartFaultTest : public test::ShellFixture {
protected:
    void TearDown() override {
        client::NetManager::killAllConnection();
        ShellFixture::TearDown();
    }
    bool stepUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 5s) {
        return velmor::test::pumpUntil([this] { loop->step(); }, done, limit);
    }
    bool hasGlobal(const std::string &name) {
        ZebLuaClient *h = ZebLuaClient::Current();
        return h && !h->isDestroyed() && h->hasState() && eval<bool>(name + " ~= nil");
    }

    // Members, so TearDown closes the connections before the servers stop: a server stopping
    // under a live connection makes its reader report the reset into a later test's log.
    devserver::GameServer game;
    devserver::HttpGameServer http;
};

TEST_F(RestartFaultTest, RestartWithRequestsInFlightDropsTheirAnswersSafelyAndKeepsTheLinks) {
    writeScript("Main.lua", R"(
        starts = (starts or 0) + 1
        function Main() end
        function OnApplicationPause() end
        function OnApplicationActive() end
        function OnApplicationQuit() end
        answers, webAnswers = 0, 0
        net = velmor.loom.LuaNetClient.New("127.0.0.1:)" +
                                std::to_string(game.port()) + R"(", "game", {})
        net:SetCallBackListener(function(obj, cmd, result, text) answers = answers + 1 end)
        net:SetNetConnectListener(function(obj, code)
            if code == 0 then net:Send('delay', '{"ms":300}', function() end); sent = true end
        end)
        net:Connect()
        web = velmor.loom.LuaNetClient.New("http://127.0.0.1:)" +
                                std::to_string(http.port()) + R"(/", "game", {}, 1)
        web:SetCallBackListener(function(obj, cmd, result, text) webAnswers = webAnswers + 1 end)
        web:Send('delay', '{"ms":300}', function() end)
    )");
    // The first run's two clients take the ids after this one.
    const int firstId = client::NetManager::nextClientId() + 1;
    createApp();
    app->StartGame();
    ASSERT_TRUE(stepUntil([&] { return hasGlobal("sent") && game.requestCount() >= 1; }));
    std::size_t clientsBefore = client::NetManager::clientCount();
    ASSERT_EQ(clientsBefore, 2u);
    std::shared_ptr<client::VelmorClient> oldTcp, oldWeb;
    for (int id : {firstId, firstId + 1}) {
        auto found = client::NetManager::getNetClient(id);
        ASSERT_TRUE(found) << "client " << id;
        (found->getProtocol() == client::ConnectionProtocol::Tcp ? oldTcp : oldWeb) = found;
    }
    ASSERT_TRUE(oldTcp && oldWeb);
    lua().doString("old = true"); // tells the first state from the fresh one

    app->RestartGame();
    // The fresh host starts a few frames later; by then the old state is closed and the answers
    // to its requests arrive (300 ms).
    ASSERT_TRUE(stepUntil([&] { return hasGlobal("sent") && !hasGlobal("old"); }));
    EXPECT_EQ(eval<int>("starts"), 1) << "a fresh state, not the old one";
    ASSERT_TRUE(
        stepUntil([&] { return eval<int>("answers") >= 1 && eval<int>("webAnswers") >= 1; }));
    // The old answers have reached their clients once these hold. Over TCP a marker falls due
    // after the old request on the same connection, and the server answers delayed requests in
    // the order they fell due. Over HTTP the old request's thread has handed its result over,
    // and the next frame delivers it.
    bool markerAnswered = false;
    oldTcp->sendText("delay", R"({"ms":1})",
                     [&](client::MessageResponse &) { markerAnswered = true; });
    auto &oldWebTransport = static_cast<client::HttpClient &>(oldWeb->getTransport());
    ASSERT_TRUE(stepUntil([&] { return markerAnswered; }));
    ASSERT_TRUE(stepUntil([&] { return oldWebTransport.requestsUnderWay() == 0; }));
    loop->step();

    EXPECT_EQ(eval<int>("answers"), 1) << "only the fresh state's own request reaches its listener";
    EXPECT_EQ(eval<int>("webAnswers"), 1);
    EXPECT_EQ(game.requestCount(), 3u) << "each run's request and the marker";
    EXPECT_EQ(lines(LogType::Error), std::vector<std::string>{})
        << "no answer called into the closed state";
    EXPECT_EQ(lines(LogType::Exception), std::vector<std::string>{});
    EXPECT_EQ(client::NetManager::clientCount(), clientsBefore + 2)
        << "the connections of the first run survive the restart";
    EXPECT_EQ(game.connectionCount(), 2);
}

} // namespace
} // namespace velmor::faults
