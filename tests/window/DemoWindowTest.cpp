// The demo as a person sees it: the tour played headless and in a window on a virtual display,
// each run's own screenshot.jpg showing the lobby drawn from its package (not a black frame).
#include "XvfbDisplay.h"

#include "engine/ImageCodec.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

struct DemoRun {
    int status = -1;
    std::string out;
};

DemoRun runDemo(const std::string &environment, const std::string &options) {
    std::string command = "env " + environment + " " + std::string(VELMOR_SOURCE_DIR) +
                          "/tools/demo/run-demo --fast --scripts --keep --bin " + VELMOR_BIN_DIR +
                          " " + options + " 2>&1 </dev/null";
    auto run = velmor::test::runCommand(command);
    return {run.status, run.out};
}

// The share of the picture in the lobby's background colour (#14301F, JPEG-tolerant).
double lobbyShare(const velmor::engine::Image &shot) {
    long hits = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            auto c = shot.getPixel32(x, y);
            hits +=
                std::abs(c.r - 0x14) < 12 && std::abs(c.g - 0x30) < 12 && std::abs(c.b - 0x1F) < 12;
        }
    }
    return static_cast<double>(hits) / (static_cast<double>(shot.width()) * shot.height());
}

TEST(DemoWindowTest, TheTourShowsTheLobbyHeadlessAndInAWindow) {
    velmor::test::XvfbDisplay xvfb;
    std::string why;
    bool display = xvfb.start(&why);
    struct Row {
        const char *name;
        bool window;
    };
    for (Row row : {Row{"headless", false}, Row{"window", true}}) {
        SCOPED_TRACE(row.name);
        if (row.window && !display) {
            std::printf("no virtual display (%s): the window row is left out\n", why.c_str());
            continue;
        }
        std::string environment =
            row.window ? "DISPLAY=" + xvfb.display() + " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy"
                       : "-u DISPLAY";
        DemoRun run = runDemo(environment + " LSAN_OPTIONS=suppressions=" + VELMOR_SOURCE_DIR +
                                  "/tests/window/lsan.supp",
                              row.window ? "--window" : "");
        std::smatch kept;
        bool haveFolder =
            std::regex_search(run.out, kept, std::regex("demo: work folder kept: (\\S+)"));
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("\ndemo: all done"), std::string::npos) << run.out;
        ASSERT_TRUE(haveFolder) << run.out;
        fs::path folder = kept[1].str();
        std::ifstream in(folder / "persistent" / "screenshot.jpg", std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        auto shot = velmor::engine::ImageCodec::decode(bytes);
        std::error_code ec;
        fs::remove_all(folder, ec);
        ASSERT_TRUE(shot);
        EXPECT_EQ(shot->width(), 1280);
        // Most of the screen is the lobby's background; the rest its texts, buttons and banner.
        double share = lobbyShare(*shot);
        EXPECT_GT(share, 0.5);
        EXPECT_LT(share, 0.98);
    }
}

} // namespace
