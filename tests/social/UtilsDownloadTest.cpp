/*
 * Tests Utils::DownloadFile against a local HTTP server on its own thread, while the harness pumps
 * frames until the outcome shows. A successful download replaces the target and calls back once; a
 * failed one leaves no file and reports nothing, so those tests need another sign that the request
 * is over. The last test covers Utils::SaveScaledPicture, which needs no server.
 */
#include "social/Utils.h"

#include "devserver/HttpServerThread.h"
#include "social/MediaHarness.h"

#include "engine/ImageCodec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velmor::Game {
namespace {

namespace fs = std::filesystem;

class UtilsDownloadTest : public ::testing::Test {
protected:
    UtilsDownloadTest() {
        server.Get("/file.bin", [](const httplib::Request &, httplib::Response &res) {
            // The explicit length keeps the NUL byte in the body; a plain literal would end after
            // two bytes.
            res.set_content(std::string("\x01\x02\x00\x03", 4), "application/octet-stream");
        });
        server.Get("/empty",
                   [](const httplib::Request &, httplib::Response &res) { res.status = 204; });
        // Port 0 lets the system choose a free port, and start returns the one chosen. The routes
        // are registered before requests can arrive.
        port = thread.start(0, "127.0.0.1");
        fs::remove(target);
    }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    httplib::Server server;
    // Holds a reference to server, so it is declared after it and thereby destroyed before it.
    devserver::HttpServerThread thread{server};
    int port = 0;
    test::MediaHarness harness;
    fs::path target = test::MediaFiles::dir() / "download.bin";
    int calls = 0;
};

TEST_F(UtilsDownloadTest, SuccessReplacesTheFileThenCallsBack) {
    // The old content is longer than the four new bytes, so a file that was overwritten without
    // being truncated would show.
    std::ofstream(target) << "older and longer content";
    Utils::DownloadFile(url("/file.bin"), target.string(), [this] { ++calls; });
    ASSERT_TRUE(harness.pumpUntil([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(test::MediaFiles::read(target), (std::vector<unsigned char>{1, 2, 0, 3}));
}

TEST_F(UtilsDownloadTest, NotFoundLeavesNoFileAndCallsNothing) {
    bool finished = false;
    Utils::DownloadFile(url("/missing"), target.string(), [this] { ++calls; });
    // A second request to the same server, started after, tells when the first has been handled.
    Utils::DownloadFile(url("/empty"), (target.string() + ".2"), [&] { finished = true; });
    ASSERT_TRUE(harness.pumpUntil([&] { return finished; }));
    // Leaves room for a late callback of the first request before the count is checked.
    harness.frames(2);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(fs::exists(target));
    fs::remove(target.string() + ".2");
}

TEST_F(UtilsDownloadTest, UnreachableServerCallsNothing) {
    thread.stop();
    Utils::DownloadFile(url("/file.bin"), target.string(), [this] { ++calls; });
    // Neither success nor failure is reported here, so the test waits until no download is active.
    ASSERT_TRUE(harness.pumpUntil([&] { return harness.downloads.activeCount() == 0; }));
    harness.frames(3);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(UtilsDownloadTest, SaveScaledPictureWritesWidthByHeigth) {
    engine::Texture source(100, 50);
    fs::path path = test::MediaFiles::dir() / "scaled.jpg";
    // The third argument is the height and the fourth the width: 30, 40 gives a picture 40 wide
    // and 30 high, both in the returned texture and in the file.
    engine::TexturePtr scaled = Utils::SaveScaledPicture(path.string(), source, 30, 40);
    EXPECT_EQ(scaled->width(), 40);
    EXPECT_EQ(scaled->height(), 30);
    auto bytes = test::MediaFiles::read(path);
    auto stored = engine::ImageCodec::decode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width(), 40);
    EXPECT_EQ(stored->height(), 30);
}

} // namespace
} // namespace velmor::Game
