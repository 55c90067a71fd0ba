// NetManager's statics as scripts see them: inside the network script fixture, and bound alone
// into a bare Lua state (the settings, the registry look-up and the kill operations).
#include <gtest/gtest.h>

#include "NetScriptFixture.h"
#include "bind/LuaTestUtil.h"
#include "net/client/base/Logger.h"

namespace velmor::loom::test {
namespace {

using client::NetManager;
using NetManagerBindingTest = NetScriptTest;

TEST_F(NetManagerBindingTest, SettingsReadAndWriteTheFrameworksValues) {
    // SetUp turned debug_print off, so reading true afterwards shows that the script's write
    // arrived.
    run("velmor.client.NetManager.TIMEOUT_TIME = 17 velmor.client.NetManager.VERSION = 23"
        " velmor.client.NetManager.debug_print = true");
    EXPECT_EQ(NetManager::TIMEOUT_TIME(), 17);
    EXPECT_EQ(NetManager::VERSION(), 23);
    EXPECT_TRUE(NetManager::debug_print());
    // Does two jobs. It checks the other direction, C++ writes seen by Lua, and it puts back the
    // timeout and version, which this fixture's TearDown leaves alone.
    NetManager::setTIMEOUT_TIME(10);
    NetManager::setVERSION(10);
    NetManager::setDebug_print(false);
    EXPECT_EQ(eval<int>("velmor.client.NetManager.TIMEOUT_TIME"), 10);
    EXPECT_EQ(eval<int>("velmor.client.NetManager.VERSION"), 10);
    EXPECT_FALSE(eval<bool>("velmor.client.NetManager.debug_print"));
}

TEST_F(NetManagerBindingTest, ClientsAreFoundAndKilledById) {
    run("a = velmor.loom.LuaNetClient.New('h:8101', 'g', {}, 1)");
    // Scripts hold the adapter and not the client itself, so the id is fetched through the C++
    // side of the global a.
    int id = adapter("a")->netClient()->getId();
    std::string idText = std::to_string(id);
    EXPECT_EQ(eval<std::string>("type(velmor.client.NetManager.getNetClient(" + idText + "))"),
              "userdata");
    // rfind with position 0 can match only at the very start, so this is a prefix test. The rest
    // of the text may vary.
    EXPECT_EQ(eval<std::string>("tostring(velmor.client.NetManager.getNetClient(" + idText + "))")
                  .rfind("velmor.client.VelmorClient: ", 0),
              0u);
    // Lua does the sum: for id 3 the call is getNetClient(3 + 1000), an id that no client here
    // has.
    EXPECT_TRUE(eval<bool>("velmor.client.NetManager.getNetClient(" + idText + " + 1000) == nil"));
    run("velmor.client.NetManager.killConnection(" + idText + ")");
    // The script's adapter outlives its killed client and can still be asked for its state.
    EXPECT_FALSE(eval<bool>("a.IsConnected"));
    EXPECT_TRUE(eval<bool>("velmor.client.NetManager.getNetClient(" + idText + ") == nil"));
    run("velmor.client.NetManager.killConnection(987654)"); // an unknown id does nothing

    // The client of a has left the registry by now, so b and c alone must give a count of exactly
    // two.
    run("b = velmor.loom.LuaNetClient.New('h:8101', 'g', {}, 1)"
        " c = velmor.loom.LuaNetClient.New('h:8102', 'g', {}, 1)");
    EXPECT_EQ(NetManager::clientCount(), 2u);
    run("velmor.client.NetManager.killAllConnection()");
    EXPECT_EQ(NetManager::clientCount(), 0u);
    EXPECT_FALSE(eval<bool>("b.IsConnected or c.IsConnected"));
    // With the registry empty, processing events must still be a harmless call from a script.
    EXPECT_EQ(runError("velmor.client.NetManager.processEvents()"), "");
    EXPECT_NE(runError("velmor.client.NetManager.getNetClient()")
                  .find("no overload for method takes '0' arguments"),
              std::string::npos);
}

} // namespace
} // namespace velmor::loom::test

namespace velmor::script {
void bindNetManager(lua_State *L);
}

namespace velmor {
namespace {

using bind::test::eval;
using client::ConnectionProtocol;
using client::NetManager;
using client::VelmorClient;

// Needs neither the network pump nor LuaNetClient, so it binds NetManager alone. Since the
// settings and the registry are static, TearDown must undo whatever a test changed, or the next
// one starts from foreign values.
class NetManagerBareStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        client::Logger::setLoggerPrint([](client::LoggerLevel, const std::string &) {});
        script::bindNetManager(state.get());
    }
    void TearDown() override {
        NetManager::killAllConnection();
        NetManager::setTIMEOUT_TIME(10);
        NetManager::setVERSION(10);
        NetManager::setDebug_print(true);
        // Takes away the silent print function installed in SetUp.
        client::Logger::setLoggerPrint(nullptr);
    }
    bind::LuaState state;
};

TEST_F(NetManagerBareStateTest, SettingsReadAndWriteThrough) {
    NetManager::setDebug_print(true);
    EXPECT_EQ(eval<int>(state, "velmor.client.NetManager.TIMEOUT_TIME"), 10);
    EXPECT_EQ(eval<int>(state, "velmor.client.NetManager.VERSION"), 10);
    EXPECT_TRUE(eval<bool>(state, "velmor.client.NetManager.debug_print"));
    // One chunk writes the three settings through a local alias of the table, so the writes must
    // work on the table itself and not just through its full path.
    state.doString("local N = velmor.client.NetManager N.TIMEOUT_TIME = 3 N.VERSION = 12 "
                   "N.debug_print = false");
    EXPECT_EQ(NetManager::TIMEOUT_TIME(), 3);
    EXPECT_EQ(NetManager::VERSION(), 12);
    EXPECT_FALSE(NetManager::debug_print());
}

// The clients are made from C++ and not by a script, which shows that both sides share one
// registry.
TEST_F(NetManagerBareStateTest, RegistryLookUpAndKill) {
    auto a = VelmorClient::create("127.0.0.1:1", "g", ConnectionProtocol::Tcp);
    auto b = VelmorClient::create("127.0.0.1:1", "g", ConnectionProtocol::Tcp);
    std::string getA = "velmor.client.NetManager.getNetClient(" + std::to_string(a->getId()) + ")";
    EXPECT_TRUE(eval<bool>(state, getA + " ~= nil"));
    // A negative id is answered with nil, like an unknown one, and raises no error.
    EXPECT_TRUE(eval<bool>(state, "velmor.client.NetManager.getNetClient(-5) == nil"));
    state.doString("velmor.client.NetManager.killConnection(" + std::to_string(a->getId()) + ")");
    EXPECT_EQ(NetManager::getNetClient(a->getId()), nullptr);
    EXPECT_TRUE(a->isKilled());
    state.doString("velmor.client.NetManager.processEvents()");
    state.doString("velmor.client.NetManager.killAllConnection()");
    EXPECT_EQ(NetManager::clientCount(), 0u);
    // The handle b still works after the registry has let its client go, so the killed mark can be
    // read.
    EXPECT_TRUE(b->isKilled());
}

} // namespace
} // namespace velmor
