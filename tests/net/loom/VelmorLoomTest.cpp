/*
 * Drives VelmorLoom by hand, with update standing in for the engine's frame loop, and checks when
 * it pumps network events and where log lines end up. The fixture redirects the engine's Debug
 * output into a vector, so log tests read what the engine would have printed. Logger, Debug and
 * NetManager are used through static calls, so their settings outlast a test and are undone at
 * teardown.
 */
#include "net/loom/VelmorLoom.h"

#include <gtest/gtest.h>
#include <thread>

#include "devserver/GameServer.h"
#include "engine/Debug.h"
#include "net/client/NetManager.h"
#include "net/client/base/Logger.h"
#include "net/client/transport/SocketEngine.h"
#include "support/Wait.h"

namespace velmor::loom {
namespace {

using client::ConnectionProtocol;
using client::Logger;
using client::NetManager;
using client::VelmorClient;
using engine::Debug;
using engine::LogType;

class VelmorLoomTest : public ::testing::Test {
protected:
    void SetUp() override {
        Debug::setOutput([this](LogType type, const std::string &text) {
            // Keeps only what follows the first "-> ", so a line ending in "-> w" is stored as "w"
            // and tests compare bare messages.
            lines.emplace_back(type, text.substr(text.find("-> ") + 3));
        });
        NetManager::setDebug_print(false);
    }
    // The output callback captures this fixture and must be gone before the fixture dies. It is
    // removed last, so a line logged while connections close still has a live vector to land in.
    void TearDown() override {
        VelmorLoom::destroy();
        NetManager::killAllConnection();
        Logger::setLoggerPrint(nullptr);
        Debug::setOutput(nullptr);
    }
    bool updateUntil(const std::function<bool()> &done) {
        return velmor::test::pumpUntil([] { VelmorLoom::update(); }, done);
    }
    std::vector<std::pair<LogType, std::string>> lines;
};

TEST_F(VelmorLoomTest, UpdatePumpsOnlyBetweenInitAndDestroy) {
    devserver::GameServer server;
    auto client = VelmorClient::create(server.address(), "game", ConnectionProtocol::Tcp);
    int connects = 0;
    client->addEventListener(VelmorClient::EVENT_CONNECT, [&](client::Event &) { ++connects; });
    client->connect();
    // The connect status waits in the client's queue: an update that pumped would deliver it.
    auto &transport = static_cast<client::SocketEngine &>(client->getTransport());
    // Waits without calling update, so the queued status stays undelivered until the test chooses
    // to pump.
    ASSERT_TRUE(velmor::test::waitUntil([&] { return transport.queuedActions() > 0; }));
    VelmorLoom::update(); // before init: nothing is pumped
    EXPECT_EQ(connects, 0);
    VelmorLoom::init();
    ASSERT_TRUE(updateUntil([&] { return connects == 1; }));
    VelmorLoom::destroy();
    EXPECT_TRUE(VelmorLoom::isDestroyed());
    EXPECT_EQ(NetManager::clientCount(), 0u);
    EXPECT_FALSE(client->isConnected());
    // A second destroy does nothing more; update after destroy pumps nothing.
    auto late = VelmorClient::create(server.address(), "game", ConnectionProtocol::Tcp);
    // The late client is registered after the first destroy; if this call closed clients again,
    // the lookup by id below would fail.
    VelmorLoom::destroy();
    EXPECT_EQ(NetManager::getNetClient(late->getId()), late);
    VelmorLoom::update();
    EXPECT_EQ(NetManager::getNetClient(late->getId()), late);
}

TEST_F(VelmorLoomTest, LogHookMapsLevelsToTheEngineLog) {
    VelmorLoom::init();
    Logger::warn("w");
    Logger::error("e");
    Logger::info("i");
    Logger::debug("d");
    // No update has run since the logging, so lines from the thread that called init must pass
    // straight through.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::make_pair(LogType::Warning, std::string("w")));
    EXPECT_EQ(lines[1], std::make_pair(LogType::Error, std::string("e")));
    EXPECT_EQ(lines[2], std::make_pair(LogType::Log, std::string("i")));
    EXPECT_EQ(lines[3], std::make_pair(LogType::Log, std::string("d")));
}

TEST_F(VelmorLoomTest, LinesFromOtherThreadsWaitForTheMainThread) {
    VelmorLoom::init();
    // Joining first means both lines have been logged before the check, so an empty vector shows
    // they are held back rather than not yet written.
    std::thread([] {
        Logger::error("from a socket thread");
        Logger::info("second");
    }).join();
    EXPECT_TRUE(lines.empty());
    VelmorLoom::update();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::make_pair(LogType::Error, std::string("from a socket thread")));
    EXPECT_EQ(lines[1].second, "second");
}

TEST_F(VelmorLoomTest, BeforeInitTheLoggerPrintsBareLines) {
    Logger::setLoggerPrint(nullptr);
    testing::internal::CaptureStdout();
    Logger::info("plain");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain\n");
    EXPECT_TRUE(lines.empty());
}

} // namespace
} // namespace velmor::loom
