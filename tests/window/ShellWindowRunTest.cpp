// The real velmor-shell program with --window on a virtual display.
#include "XvfbDisplay.h"

#include "support/ChildProcess.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "update/VerCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using ShellRun = velmor::test::ProgramRun;

class ShellWindowRunTest : public ::testing::Test {
protected:
    // `environment` goes before the program, as for env(1).
    ShellRun run(const std::string &environment, const std::string &args) {
        return velmor::test::runCommand("env " + environment + " " + std::string(VELMOR_BIN_DIR) +
                                        "/velmor-shell --persistent " + (dir / "data").string() +
                                        " " + args);
    }

    static std::string frames() {
        return std::string("--scripts ") + VELMOR_SOURCE_DIR + "/tests/tools/shell/fixtures/frames";
    }

    // For sanitizer builds: what SDL's video start leaves behind in system libraries.
    static std::string leakRules() {
        return std::string("LSAN_OPTIONS=suppressions=") + VELMOR_SOURCE_DIR +
               "/tests/window/lsan.supp";
    }

    velmor::test::TempDir temp;
    fs::path dir = temp.path();
};

TEST_F(ShellWindowRunTest, WithAWindowTheScriptsRunAndQuitAsHeadless) {
    velmor::test::XvfbDisplay xvfb;
    std::string why;
    if (!xvfb.start(&why))
        GTEST_SKIP() << "no virtual display: " << why;
    std::string display = "DISPLAY=" + xvfb.display() + " SDL_VIDEODRIVER=x11 " + leakRules();

    ShellRun r = run(display + " SDL_AUDIODRIVER=dummy", frames() + " --window --fast --frames 5");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "frames 5\n");
    EXPECT_EQ(r.err.find("audio:"), std::string::npos) << r.err;

    // No sound device: one line, and the run goes on as before.
    ShellRun silent =
        run(display + " SDL_AUDIODRIVER=no-such-driver", frames() + " --window --fast --frames 5");
    EXPECT_EQ(silent.status, 0) << silent.err;
    EXPECT_EQ(silent.out, "frames 5\n");
    std::size_t first = silent.err.find("audio: ");
    ASSERT_NE(first, std::string::npos) << silent.err;
    EXPECT_EQ(silent.err.find("audio: ", first + 1), std::string::npos) << silent.err;
}

TEST_F(ShellWindowRunTest, TheBootCheckShowsItsTipInTheWindow) {
    velmor::test::XvfbDisplay xvfb;
    std::string why;
    if (!xvfb.start(&why))
        GTEST_SKIP() << "no virtual display: " << why;
    const velmor::test::RefusingLoopbackPort refused;
    const int port = refused.port();
    ASSERT_GT(port, 0);
    std::ofstream(dir / "settings.json") << "{\"config_port\": " << port << "}";
    ShellRun r = run(
        "DISPLAY=" + xvfb.display() + " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy " + leakRules(),
        "--settings " + (dir / "settings.json").string() + " --window --fast --frames 40");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("update: tip ") + velmor::VerCheck::TIP_CONFIG_FAILED),
              std::string::npos)
        << r.out;
}

TEST_F(ShellWindowRunTest, WithoutADisplayTheWindowFailsWithOneLine) {
    ShellRun r = run("-u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11",
                     frames() + " --window --fast --frames 5");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The reason is the last line, and the run stopped before anything else was opened.
    std::size_t last = r.err.rfind('\n', r.err.size() - 2);
    std::string reason = r.err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(reason.rfind("velmor-shell: ", 0), 0u) << r.err;
    EXPECT_NE(reason.find("--window: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("audio: "), std::string::npos) << r.err;
}

// Without a display SDL falls back to drivers that show nothing; the window refuses them unless
// the user names one. Each row: the environment, then whether the run goes on (and prints its
// frames) or stops with the one-line "no display" reason.
TEST_F(ShellWindowRunTest, DriversThatShowNothingAreUsedOnlyWhenNamed) {
    struct Row {
        const char *name;
        const char *environment;
        bool runs;
    };
    const Row rows[] = {
        {"no driver named: SDL falls back", "-u SDL_VIDEODRIVER", false},
        {"x11 named, no display", "SDL_VIDEODRIVER=x11", false},
        {"offscreen named", "SDL_VIDEODRIVER=offscreen", true},
        {"dummy named", "SDL_VIDEODRIVER=dummy", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // env(1) takes its -u options before the settings.
        ShellRun r = run(std::string("-u DISPLAY -u WAYLAND_DISPLAY ") + row.environment +
                             " SDL_AUDIODRIVER=dummy " + leakRules(),
                         frames() + " --window --fast --frames 5");
        if (row.runs) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "frames 5\n");
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        std::size_t last = r.err.rfind('\n', r.err.size() - 2);
        std::string reason = r.err.substr(last == std::string::npos ? 0 : last + 1);
        EXPECT_EQ(reason.rfind("velmor-shell: fatal: --window: no display: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(reason.begin(), reason.end(), '\n'), 1) << reason;
    }
}

TEST_F(ShellWindowRunTest, HeadlessStaysTheDefault) {
    ShellRun r = run("-u DISPLAY -u WAYLAND_DISPLAY", frames() + " --fast --frames 5");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "frames 5\n");
}

} // namespace
