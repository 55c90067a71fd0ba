// The demo as a person sees it: the tour played headless and in a window on a virtual display,
// each run's own screenshot.jpg showing the lobby drawn from its package (not a black frame), the
// tip raised over the lobby and closed by a press on its OK (in the window through the window's
// own input), and the QR code drawn on the lobby.
#include "XvfbDisplay.h"

#include "engine/ImageCodec.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

struct Area {
    int x0, y0, x1, y1; // screen pixels from the top-left corner, x1 and y1 exclusive
};

// The share of the area in the colour (JPEG-tolerant).
double colourShare(const velmor::engine::Image &shot, velmor::engine::Color32 colour, Area area) {
    long hits = 0, all = 0;
    for (int y = std::max(area.y0, 0); y < std::min(area.y1, shot.height()); ++y) {
        for (int x = std::max(area.x0, 0); x < std::min(area.x1, shot.width()); ++x) {
            // Picture rows run bottom-up.
            auto c = shot.getPixel32(x, shot.height() - 1 - y);
            hits += std::abs(c.r - colour.r) < 12 && std::abs(c.g - colour.g) < 12 &&
                    std::abs(c.b - colour.b) < 12;
            ++all;
        }
    }
    return all ? static_cast<double>(hits) / static_cast<double>(all) : 0;
}

constexpr velmor::engine::Color32 LOBBY_BACKGROUND{0x14, 0x30, 0x1F};
constexpr velmor::engine::Color32 TIP_BOX{0x3A, 0x2E, 0x52};
constexpr velmor::engine::Color32 BLACK{0, 0, 0};
constexpr velmor::engine::Color32 WHITE{0xFF, 0xFF, 0xFF};
constexpr Area WHOLE{0, 0, 1280, 720};
// Where the lobby shows the QR code at 1280x720 (its design place, 470,110 110x110, twice).
constexpr Area QR_PLACE{940, 220, 1160, 440};

std::optional<velmor::engine::Image> readPicture(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    return velmor::engine::ImageCodec::decode(bytes);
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
        auto lobby = readPicture(folder / "persistent" / "screenshot.jpg");
        auto tip = readPicture(folder / "persistent" / "screenshot-tip.jpg");
        auto qr = readPicture(folder / "persistent" / "screenshot-qr.jpg");
        std::error_code ec;
        fs::remove_all(folder, ec);

        // The tip's OK was clicked by a press at its place (the handler reports it), and in a
        // window that press came through the window's input.
        std::smatch clicked;
        ASSERT_TRUE(std::regex_search(
            run.out, clicked,
            std::regex("\ndemo: OK clicked at ([0-9]+),([0-9]+): the tip closes\n")))
            << run.out;
        std::string way =
            row.window ? "through the window's input" : "straight to the UI \\(no window\\)";
        EXPECT_TRUE(std::regex_search(
            run.out, std::regex("\ndemo: tip: raised over the lobby and closed by its OK, "
                                "pressed at " +
                                clicked[1].str() + "," + clicked[2].str() + " " + way + "\n")))
            << run.out;
        EXPECT_LT(run.out.find("demo: OK clicked"), run.out.find("demo: tip: raised"));

        ASSERT_TRUE(lobby);
        ASSERT_TRUE(tip);
        ASSERT_TRUE(qr);
        EXPECT_EQ(lobby->width(), 1280);
        // Most of the screen is the lobby's background; the rest its texts, buttons and banner.
        double share = colourShare(*lobby, LOBBY_BACKGROUND, WHOLE);
        EXPECT_GT(share, 0.5);
        EXPECT_LT(share, 0.98);
        EXPECT_LT(colourShare(*lobby, BLACK, WHOLE), 0.05);
        // With the tip up its box covers a good part of the screen and the lobby is dimmed; once
        // OK closed it, no trace of it is left.
        EXPECT_GT(colourShare(*tip, TIP_BOX, WHOLE), 0.15);
        EXPECT_LT(colourShare(*tip, LOBBY_BACKGROUND, WHOLE), 0.05);
        EXPECT_LT(colourShare(*lobby, TIP_BOX, WHOLE), 0.001);
        // The OK was pressed inside the tip's box.
        int x = std::stoi(clicked[1].str()), y = std::stoi(clicked[2].str());
        EXPECT_GT(colourShare(*tip, TIP_BOX, Area{x - 200, y - 60, x + 200, y + 40}), 0.3);
        // The QR code: black and white modules where the lobby showed only its background.
        EXPECT_GT(colourShare(*lobby, LOBBY_BACKGROUND, QR_PLACE), 0.95);
        EXPECT_GT(colourShare(*qr, BLACK, QR_PLACE), 0.2);
        EXPECT_GT(colourShare(*qr, WHITE, QR_PLACE), 0.2);
    }
}

} // namespace
