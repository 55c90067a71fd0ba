// The errors velmor-shell shows in its window, read back from the X server as a person sees
// them: the error screen of scripts that do not start (--scripts), which stays until the window
// is closed and then ends the run with status 1, and the banner of a save that does not build
// (--dev), which stays over the running game until the next good build.
#include "XWindowProbe.h"
#include "XvfbDisplay.h"

#include "support/ChildProcess.h"
#include "support/TextFiles.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using velmor::test::ChildProcess;
using velmor::test::Rgb;
using velmor::test::WindowPicture;
using velmor::test::XWindowProbe;

constexpr const char *TITLE = "Velmor";
constexpr std::chrono::seconds SHOW_LIMIT{20};
// The error screen's background (ShellStarter) and the banner's colour and height (DevReload).
constexpr Rgb ERROR_SCREEN{0x5A, 0x14, 0x14};
constexpr Rgb BANNER{0x5A, 0x14, 0x14};
constexpr int BANNER_ALPHA = 0xE0;
constexpr int BANNER_HEIGHT = 96;

bool near(Rgb a, Rgb b, int tolerance = 6) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// The share of the rows [top, bottom) whose pixels pass `test`.
double share(const WindowPicture &picture, int top, int bottom,
             const std::function<bool(Rgb)> &test) {
    long hits = 0, all = 0;
    for (int y = top; y < std::min(bottom, picture.height); ++y)
        for (int x = 0; x < picture.width; ++x, ++all)
            hits += test(picture.at(x, y));
    return all ? static_cast<double>(hits) / static_cast<double>(all) : 0;
}

// Text is white, drawn smoothed over a dark colour: its pixels are much lighter than it.
bool lighter(Rgb c, Rgb background) {
    return c.g > background.g + 40 && c.b > background.b + 40;
}

// The lines of text written over `background` in the rows [top, bottom): runs of rows that
// hold lighter pixels.
int textLines(const WindowPicture &picture, int top, int bottom, Rgb background) {
    int lines = 0;
    bool inLine = false;
    for (int y = top; y < std::min(bottom, picture.height); ++y) {
        bool text = false;
        for (int x = 0; x < picture.width && !text; ++x)
            text = lighter(picture.at(x, y), background);
        lines += text && !inLine;
        inLine = text;
    }
    return lines;
}

// Whether the process has ended, without reaping it.
bool running(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

class ShellErrorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!_xvfb.start(&why))
            GTEST_SKIP() << "no virtual display: " << why;
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        // For sanitizer builds: what SDL's video start leaves behind in system libraries.
        ::setenv(
            "LSAN_OPTIONS",
            (std::string("suppressions=") + VELMOR_SOURCE_DIR + "/tests/window/lsan.supp").c_str(),
            1);
        std::string pattern = (fs::temp_directory_path() / "velmor-error-window-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        probe = std::make_unique<XWindowProbe>(_xvfb.display());
        ASSERT_TRUE(probe->connected());
    }
    void TearDown() override {
        probe.reset();
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }

    // The shell's window once a picture of it passes `shown`; that picture, or nothing.
    std::optional<WindowPicture>
    waitForPicture(ChildProcess &shell, XWindowProbe::WindowId &window,
                   const std::function<bool(const WindowPicture &)> &shown) {
        std::optional<WindowPicture> picture;
        bool seen = shell.waitFor(
            [&] {
                if (!window)
                    window = probe->find(TITLE);
                picture = probe->capture(window);
                return picture && shown(*picture);
            },
            SHOW_LIMIT);
        return seen ? picture : std::nullopt;
    }

    fs::path dir;
    std::unique_ptr<XWindowProbe> probe;

private:
    velmor::test::XvfbDisplay _xvfb;
};

TEST_F(ShellErrorWindowTest, ScriptsThatDoNotStartShowTheErrorUntilTheWindowIsClosed) {
    struct Row {
        const char *name;
        const char *main;
        const char *error;
        bool traceback;
        int lines; // on the screen: its title, the message and the traceback's lines
    };
    // The scripts' own frame function reads the screen the shell laid out, when the file ran.
    const std::string reader = "local shown = false\n"
                               "Engine.Frame.Add(function()\n"
                               "    local screen = UI.Root.Get():GetChild('ScriptError')\n"
                               "    if screen and not shown then\n"
                               "        shown = true\n"
                               "        print('screen: ' .. screen:GetChildAt(1).text)\n"
                               "    end\n"
                               "end)\n";
    const Row rows[] = {
        {"Main raises", "local function deal() error('no cards') end\nfunction Main() deal() end\n",
         "Main.lua:9: no cards", true, 6},
        {"a syntax error", "function Main(\n  print('x')\nend\n", "Main.lua:2: ')' expected", false,
         2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path scripts = dir / "scripts";
        velmor::test::writeText(scripts / "Main.lua",
                                row.traceback ? reader + row.main : std::string(row.main));
        ChildProcess shell({std::string(VELMOR_BIN_DIR) + "/velmor-shell", "--persistent",
                            (dir / "data").string(), "--scripts", scripts.string(), "--window",
                            "--fast", "--seconds", "120"});
        ASSERT_TRUE(shell.waitFor([&] {
            return shell.err().find("[exception] ") != std::string::npos;
        })) << shell.err();

        XWindowProbe::WindowId window = 0;
        auto picture = waitForPicture(shell, window, [](const WindowPicture &p) {
            return share(p, 0, p.height, [](Rgb c) { return near(c, ERROR_SCREEN); }) > 0.5;
        });
        ASSERT_TRUE(picture) << "no error screen in the window\n" << shell.err();
        // The whole window is the error screen, with the message written over it.
        EXPECT_GT(share(*picture, 0, picture->height,
                        [](Rgb c) { return near(c, ERROR_SCREEN) || lighter(c, ERROR_SCREEN); }),
                  0.99);
        EXPECT_EQ(textLines(*picture, 0, picture->height, ERROR_SCREEN), row.lines);
        if (row.traceback) {
            ASSERT_EQ(shell.waitForPrefix("screen: "),
                      "screen: The scripts did not start (close the window to quit)")
                << shell.out();
            ASSERT_TRUE(shell.waitFor([&] {
                return shell.out().find("in function 'deal'") != std::string::npos;
            })) << shell.out();
            EXPECT_NE(shell.out().find((scripts / row.error).string()), std::string::npos)
                << shell.out();
            EXPECT_NE(shell.out().find("stack traceback:"), std::string::npos) << shell.out();
        }

        // It stays until the window is closed; closing it ends the run with status 1.
        EXPECT_TRUE(running(shell.pid())) << shell.err();
        ASSERT_TRUE(probe->requestClose(window));
        ChildProcess::Exit exit = shell.finish();
        EXPECT_TRUE(exit.ended && exit.exited) << shell.err();
        EXPECT_EQ(exit.status, 1) << shell.err();
        // The one-line reason (a sanitizer build may add its report after it).
        const std::string &err = shell.err();
        const std::string head = "velmor-shell: --scripts: the scripts did not start: ";
        const size_t at = err.find("\n" + head);
        ASSERT_NE(at, std::string::npos) << err;
        const std::string reason = err.substr(at + 1, err.find('\n', at + 1) - at - 1);
        EXPECT_NE(reason.find(row.error), std::string::npos) << reason;
    }
}

TEST_F(ShellErrorWindowTest, ASaveThatDoesNotBuildLeavesABannerOverTheGameUntilTheNextGoodBuild) {
    const fs::path tree = dir / "mygame";
    velmor::test::writeText(tree / "game/lua/Main.lua", R"(local talk = require('game.talk')
function Main()
    print('main: ' .. talk.line())
    -- The banner the shell lays out over the game, read from the scripts' own frame function.
    local shown = false
    Engine.Frame.Add(function()
        local banner = UI.Root.Get():GetChild('DevBuildError')
        if (banner ~= nil) ~= shown then
            shown = banner ~= nil
            print('banner: ' .. (banner and banner:GetChildAt(1).text or 'gone'))
        end
    end)
end
function OnApplicationPause() end
function OnApplicationActive() end
function OnApplicationQuit() end
)");
    auto talk = [&](const std::string &body) {
        velmor::test::writeText(tree / "game/lua/game/talk.lua.tmp-save", body);
        fs::rename(tree / "game/lua/game/talk.lua.tmp-save", tree / "game/lua/game/talk.lua");
    };
    talk("return {line = function() return 'one' end}\n");
    ChildProcess shell({std::string(VELMOR_BIN_DIR) + "/velmor-shell", "--dev", tree.string(),
                        "--window", "--fast", "--seconds", "120", "--log-level", "none"});
    ASSERT_TRUE(shell.waitForPrefix("dev: watching ")) << shell.out() << shell.err();
    ASSERT_TRUE(shell.waitForLine("main: one")) << shell.out() << shell.err();
    // The game's own picture below the banner's place, and the banner blended over it (the game
    // is one colour: its root holds nothing).
    auto blend = [](int over, int base) { return base + (over - base) * BANNER_ALPHA / 255; };
    auto gameColour = [](const WindowPicture &p) { return p.at(p.width / 2, BANNER_HEIGHT + 40); };
    auto bannerShown = [&](const WindowPicture &p) {
        const Rgb game = gameColour(p);
        const Rgb banner{blend(BANNER.r, game.r), blend(BANNER.g, game.g), blend(BANNER.b, game.b)};
        return !near(game, banner) && share(p, 0, BANNER_HEIGHT, [&](Rgb c) {
                                          return near(c, banner) || lighter(c, banner);
                                      }) > 0.99;
    };
    auto bannerGone = [&](const WindowPicture &p) {
        const Rgb game = gameColour(p);
        return share(p, 0, p.height, [&](Rgb c) { return near(c, game); }) > 0.99;
    };
    XWindowProbe::WindowId window = 0;

    talk("return {line = function( end}\n");
    ASSERT_TRUE(shell.waitForPrefix("dev: build failed: game/lua/game/talk.lua:1: "))
        << shell.out();
    ASSERT_EQ(shell.waitForPrefix("banner: "),
              "banner: Build failed, the game keeps the last good version:")
        << shell.out();
    ASSERT_TRUE(shell.waitForPrefix("game/lua/game/talk.lua:1: ")) << shell.out();
    auto failed = waitForPicture(shell, window, bannerShown);
    ASSERT_TRUE(failed) << "no banner in the window";
    // Its title and the reason, and only the top of the game is covered.
    const Rgb game = gameColour(*failed);
    EXPECT_EQ(
        textLines(*failed, 0, BANNER_HEIGHT,
                  {blend(BANNER.r, game.r), blend(BANNER.g, game.g), blend(BANNER.b, game.b)}),
        2);
    EXPECT_GT(
        share(*failed, BANNER_HEIGHT + 8, failed->height, [&](Rgb c) { return near(c, game); }),
        0.99);

    talk("return {line = function() return 'two' end}\n");
    ASSERT_TRUE(shell.waitForPrefix("dev: reloaded ")) << shell.out();
    ASSERT_TRUE(shell.waitForLine("banner: gone")) << shell.out();
    EXPECT_TRUE(waitForPicture(shell, window, bannerGone))
        << "the banner stayed after the good build";

    // Closing the window is the normal quit of a dev run.
    EXPECT_TRUE(running(shell.pid()));
    ASSERT_TRUE(probe->requestClose(window));
    ChildProcess::Exit exit = shell.finish();
    EXPECT_TRUE(exit.ended && exit.exited) << shell.err();
    EXPECT_EQ(exit.status, 0) << shell.err();
}

} // namespace
