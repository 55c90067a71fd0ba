// NetManager as scripts see it: the settings, the registry look-up and the kill operations.
#include "bind/Bind.h"
#include "bind/LuaTestUtil.h"
#include "net/client/NetManager.h"
#include "net/client/base/Logger.h"

#include <gtest/gtest.h>

namespace velmor::script {
void bindNetManager(lua_State *L);
}

namespace velmor {
namespace {

using bind::test::eval;
using client::ConnectionProtocol;
using client::NetManager;
using client::VelmorClient;

// NetManager's settings and its client registry are static and outlive each test, so TearDown
// kills the remaining clients and puts the settings back to the values that the next test expects.
// The logger's print function is replaced with an empty one meanwhile, to keep the output quiet.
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
        client::Logger::setLoggerPrint(nullptr);
    }
    bind::LuaState state;
};

TEST_F(NetManagerBareStateTest, SettingsReadAndWriteThrough) {
    // Set here so that the check does not depend on what ran earlier in the process.
    NetManager::setDebug_print(true);
    EXPECT_EQ(eval<int>(state, "velmor.client.NetManager.TIMEOUT_TIME"), 10);
    EXPECT_EQ(eval<int>(state, "velmor.client.NetManager.VERSION"), 10);
    EXPECT_TRUE(eval<bool>(state, "velmor.client.NetManager.debug_print"));
    state.doString("local N = velmor.client.NetManager N.TIMEOUT_TIME = 3 N.VERSION = 12 "
                   "N.debug_print = false");
    EXPECT_EQ(NetManager::TIMEOUT_TIME(), 3);
    EXPECT_EQ(NetManager::VERSION(), 12);
    EXPECT_FALSE(NetManager::debug_print());
}

TEST_F(NetManagerBareStateTest, RegistryLookUpAndKill) {
    // No connection is opened in this test: creating a client is enough to enter it in the
    // registry under its id.
    auto a = VelmorClient::create("127.0.0.1:1", "g", ConnectionProtocol::Tcp);
    auto b = VelmorClient::create("127.0.0.1:1", "g", ConnectionProtocol::Tcp);
    std::string getA = "velmor.client.NetManager.getNetClient(" + std::to_string(a->getId()) + ")";
    EXPECT_TRUE(eval<bool>(state, getA + " ~= nil"));
    EXPECT_TRUE(eval<bool>(state, "velmor.client.NetManager.getNetClient(-5) == nil"));
    state.doString("velmor.client.NetManager.killConnection(" + std::to_string(a->getId()) + ")");
    // Killing by id both removes the entry and marks the client. The client b stays registered,
    // which leaves killAllConnection something to do.
    EXPECT_EQ(NetManager::getNetClient(a->getId()), nullptr);
    EXPECT_TRUE(a->isKilled());
    // Must run without an error while one client is killed and the other has not connected.
    state.doString("velmor.client.NetManager.processEvents()");
    state.doString("velmor.client.NetManager.killAllConnection()");
    EXPECT_EQ(NetManager::clientCount(), 0u);
    EXPECT_TRUE(b->isKilled());
}

} // namespace
} // namespace velmor
