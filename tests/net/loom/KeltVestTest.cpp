/*
 * Exercises KeltVest, whose provisioned key, routes and forwarder are reached through static calls
 * and so outlive a single test. A typical test provisions first, then calls Start with a key and
 * checks the returned code and the ports being listened on. The fixture captures two log channels,
 * the engine's Debug output and the network framework's, so a test can check the start marker and
 * that the key appears in neither.
 */
#include "net/loom/KeltVest.h"

#include <gtest/gtest.h>

#include "ForwarderTestSupport.h"
#include "engine/Debug.h"
#include "net/loom/LoopbackForwarder.h"

namespace velmor::loom {
namespace {

using engine::Debug;
using engine::LogType;
using test::Peer;
using test::Upstream;

const std::string KEY = "S3cr3t-Start-Key/base64+==";

class KeltVestTest : public ::testing::Test {
protected:
    void SetUp() override {
        framework.install();
        Debug::setOutput([this](LogType type, const std::string &text) {
            engineLines.emplace_back(type, text);
        });
    }
    // Stop and the empty provision reset what KeltVest keeps between tests. The Debug output has
    // to be taken off as well, because its lambda holds this and would otherwise write into a
    // destroyed fixture.
    void TearDown() override {
        KeltVest::Stop();
        KeltVest::provision({});
        Debug::setOutput(nullptr);
    }
    void expectKeyNeverLogged() {
        for (const auto &[type, text] : engineLines)
            EXPECT_EQ(text.find(KEY), std::string::npos) << text;
        EXPECT_EQ(framework.all().find(KEY), std::string::npos);
    }

    test::FrameworkLog framework;
    std::vector<std::pair<LogType, std::string>> engineLines;
};

TEST_F(KeltVestTest, StartRunsTheProvisionedRoutesAndReturns150) {
    Upstream upstream;
    int port = test::freeLoopbackPort();
    KeltVest::provision({KEY, {{port, upstream.ip(), upstream.port()}}});

    EXPECT_EQ(KeltVest::Start(KEY), KeltVest::START_OK);
    ASSERT_FALSE(engineLines.empty());
    EXPECT_EQ(engineLines[0], std::make_pair(LogType::Error, std::string(KeltVest::START_MARKER)));

    Peer client("127.0.0.1", port);
    auto server = upstream.accept();
    ASSERT_TRUE(server) << "the routed loopback port reaches the upstream";
    ASSERT_TRUE(client.write("ping"));
    EXPECT_EQ(server->read(4), "ping");

    // The boot check's retry starts the proxy again: the running routes stay.
    EXPECT_EQ(KeltVest::Start(KEY), KeltVest::START_OK);
    EXPECT_EQ(KeltVest::forwarder().listeningPorts(), std::vector<int>{port});
    expectKeyNeverLogged();
}

TEST_F(KeltVestTest, AnotherKeyIsRefusedAndStartsNothing) {
    Upstream upstream;
    KeltVest::provision({KEY, {{0, upstream.ip(), upstream.port()}}});
    // The wrong keys are one character longer, empty, and one character shorter, so a comparison
    // that accepted a mere prefix or suffix would show up here.
    EXPECT_EQ(KeltVest::Start(KEY + "x"), KeltVest::START_KEY_REFUSED);
    EXPECT_EQ(KeltVest::Start(""), KeltVest::START_KEY_REFUSED);
    EXPECT_EQ(KeltVest::Start(KEY.substr(1)), KeltVest::START_KEY_REFUSED);
    EXPECT_TRUE(KeltVest::forwarder().listeningPorts().empty());
    expectKeyNeverLogged();
}

TEST_F(KeltVestTest, WithoutProvisionAnyKeyStartsAProxyThatForwardsNothing) {
    EXPECT_EQ(KeltVest::Start("anything"), KeltVest::START_OK);
    EXPECT_TRUE(KeltVest::forwarder().listeningPorts().empty());
    EXPECT_EQ(KeltVest::provisionedStartKey(), "");
}

TEST_F(KeltVestTest, ATakenPortIsAFailedStart) {
    // Keeps listening until the test ends, so the bind to the same port inside Start has to fail.
    Upstream taken("127.0.0.1");
    KeltVest::provision({"", {{taken.port(), "127.0.0.2", 9}}});
    EXPECT_EQ(KeltVest::Start(""), KeltVest::START_LISTEN_FAILED);
}

} // namespace
} // namespace velmor::loom
