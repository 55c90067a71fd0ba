/*
 * Checks that a component which requests a configuration file logs one line: a plain one with the
 * full address when the server answers, an error with the reason when it does not. The request
 * runs while the harness is pumped, and the captured log is both the signal to stop pumping and
 * the result.
 */
#include "social/textwww.h"

#include "devserver/HttpServerThread.h"
#include "social/MediaHarness.h"

#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace velmor {
namespace {

class textwwwTest : public ::testing::Test {
protected:
    textwwwTest() {
        server.Get(textwww::TEST_PATH, [](const httplib::Request &, httplib::Response &res) {
            res.set_content("{}", "application/json");
        });
        port = thread.start(0, "127.0.0.1");
    }

    void probe(const std::string &server) {
        harness.loop.scene().createGameObject("probe").addComponent<textwww>(server);
        ASSERT_TRUE(harness.pumpUntil([&] { return !lines.empty(); }));
    }

    httplib::Server server;
    // Declared after the server it refers to, so it is destroyed first.
    devserver::HttpServerThread thread{server};
    int port = 0;
    test::MediaHarness harness;
    test::LogCapture log;
    std::vector<test::CapturedLine> &lines = log.lines;
};

TEST_F(textwwwTest, ReachableServerIsLogged) {
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    probe(base);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, engine::LogType::Log);
    EXPECT_EQ(lines[0].text, "链接可访问: " + base + "/Plimo/config/init2_1_2.json");
}

TEST_F(textwwwTest, FailureIsLoggedAsErrorWithTheRequestError) {
    // The port number is kept, so the request goes to an address where this server no longer
    // listens.
    thread.stop();
    probe("http://127.0.0.1:" + std::to_string(port));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, engine::LogType::Error);
    EXPECT_TRUE(lines[0].text.starts_with("访问失败: "));
    // Being longer than the bare prefix shows that an error text follows, whatever its wording.
    EXPECT_GT(lines[0].text.size(), std::string("访问失败: ").size());
}

} // namespace
} // namespace velmor
