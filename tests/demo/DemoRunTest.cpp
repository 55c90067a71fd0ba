// The demo end to end: tools/demo/run-demo --fast builds the sample content, starts the dev
// server, runs the shell headless into the sample game and must come back with every step
// passed or skipped, the lobby shown, the network round trip made and a clean quit.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/ChildProcess.h"

namespace fs = std::filesystem;

namespace {

// The status starts at -1, which differs from the exit codes 0, 1 and 2 that the tests expect.
struct DemoOutput {
    int status = -1;
    std::string out;
};

// Options are pasted into the command unquoted, so one string may carry several, such as
// "--scripts --update". Error output is merged into the captured text, and input comes from
// /dev/null so that nothing can wait for a key.
DemoOutput runDemo(const std::string &options) {
    std::string command = std::string(VELMOR_SOURCE_DIR) + "/tools/demo/run-demo --fast --bin " +
                          VELMOR_BIN_DIR + " " + options + " 2>&1 </dev/null";
    auto run = velmor::test::runCommand(command);
    return {run.status, run.out};
}

// Matches a whole line: the pattern must run from the start of the text or a newline to the next
// newline or the end. A dot does not match a newline, so ".*" stays within its line. The pattern
// is not grouped, so a bare "|" in it would split the whole expression; callers escape literal
// bars, dots and brackets.
bool hasLine(const std::string &out, const std::string &pattern) {
    return std::regex_search(out, std::regex("(^|\n)" + pattern + "(\n|$)"));
}

// A macro rather than a function, so a failure points at the expectation's own line. It expands
// out twice, so pass a plain value.
#define EXPECT_LINE(out, pattern)                                                                  \
    EXPECT_TRUE(hasLine(out, pattern)) << "no line /" << pattern << "/ in:\n" << out

// The lines every run of the tour prints, whichever way the shell started.
void expectTour(const std::string &out) {
    EXPECT_LINE(out, "demo: content 1\\.0\\.1 built with velmor-pack: 1 pack\\(s\\).*");
    // Either version is accepted because the callers differ: the boot path ends on 1.0.2, while
    // scripts mode stays on 1.0.1. Each caller checks its exact version itself.
    EXPECT_LINE(out, "demo: boot: Main\\(\\) ran .*, content 1\\.0\\.[12], LuaJIT .*");
    EXPECT_LINE(out, "demo: content: pack base/demo indexed, banner.png is a 256x64 texture");
    EXPECT_LINE(out, "demo: lobby: ui://Lobby/Main 640x360 \\| VELMOR CARD ROOM \\| .+ \\| "
                     "\\[QUICK MATCH\\] \\| \\[JOIN ROOM\\]");
    // The tip over the lobby, closed by a press on its OK (headless: straight to the UI).
    EXPECT_LINE(out, "demo: OK clicked at [0-9]+,[0-9]+: the tip closes");
    EXPECT_LINE(out, "demo: tip: raised over the lobby and closed by its OK, pressed at "
                     "[0-9]+,[0-9]+ straight to the UI \\(no window\\)");
    EXPECT_LINE(out, "demo: music: sounds/lobby.wav playing, 2\\.0 s at 22050 Hz, music level 50");
    EXPECT_LINE(out, "demo: connect: connected to the game server at 127\\.0\\.0\\.1:[0-9]+ .*");
    EXPECT_LINE(out, "demo: login: login answered: result 0, user demo");
    EXPECT_LINE(out, "demo: events: 3 server events table_update received, first with "
                     "\\{\"seat\":1\\}");
    EXPECT_LINE(out, "demo: ping: .*");
    EXPECT_LINE(out, "demo: screenshot: screenshot.jpg written, [1-9][0-9]+ bytes");
    EXPECT_LINE(out, "demo: local file: UserData/demo_notes saved and read back");
    EXPECT_LINE(out, "demo: location: at 31\\.23, 121\\.47");
    EXPECT_LINE(out, "demo: share picture: qrcode1001.jpg stored, [0-9]+ bytes");
    EXPECT_LINE(out, "demo: voice: recorded, uploaded as [0-9]+desk11001, downloaded back "
                     "\\([1-9][0-9]+ samples at 8000 Hz\\), played");
    // The number of passed steps is left open so that adding a step does not break this, but none
    // may be skipped or failed.
    EXPECT_LINE(out, "demo: tour finished: [0-9]+ ok, 0 skipped, 0 failed");
    // The frames of each screen the tour showed, in the order they came up.
    for (const char *screen : {"lobby", "lobby with the tip", "lobby with the QR code"})
        EXPECT_LINE(out, std::string("demo: frames: ") + screen +
                             ": [1-9][0-9]* frames, [0-9]+\\.[0-9] a second, longest "
                             "[0-9]+\\.[0-9] ms");
    // The colon after the screen name keeps plain "lobby" from matching "lobby with the tip". The
    // loop above has already looked for all three lines, so the positions compared here are
    // normally real ones.
    EXPECT_LT(out.find("demo: frames: lobby:"), out.find("demo: frames: lobby with the tip:"));
    EXPECT_LT(out.find("demo: frames: lobby with the tip:"),
              out.find("demo: frames: lobby with the QR code:"));
    // One quit call per Lua state: the restart closes the first, the quit the second.
    std::regex quit("demo: OnApplicationQuit: the Lua state closes");
    // Walks all matches and counts them, because a plain search could not tell one quit call from
    // two.
    EXPECT_EQ(
        std::distance(std::sregex_iterator(out.begin(), out.end(), quit), std::sregex_iterator()),
        2)
        << out;
    EXPECT_LINE(out, "demo: quit");
    EXPECT_LINE(out, "demo: all done");
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
}

TEST(DemoRunTest, BootUpdatesThenTourThenRestartTakesTheCachedPath) {
    DemoOutput run = runDemo("");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string &out = run.out;
    expectTour(out);
    // Built-in 1.0.1, server 1.0.2: the first start updates, the restart finds it cached.
    EXPECT_LINE(out, "demo: velmor-shell starts \\(boot path\\)");
    EXPECT_LINE(out, "update: progress 100");
    EXPECT_LINE(out, "demo: boot: Main\\(\\) ran after the boot check, content 1\\.0\\.2, .*");
    EXPECT_LINE(out,
                "demo: versions: content 1\\.0\\.2, server 1\\.0\\.2 \\(revision 2\\): up to date");
    EXPECT_LINE(out, "demo: restart: RestartGame, the boot check runs again");
    EXPECT_LINE(out, "demo: restart: second boot reached Main\\(\\) again, content 1\\.0\\.2, .*");
    EXPECT_LINE(out, "demo: restart: boot 2 took the cached path, no download");
    // The content server's own count backs up the shell's message: one pack for the first boot and
    // none after the restart.
    EXPECT_LINE(out, "demo: content server: boot 1 downloaded 1 pack\\(s\\), boot 2 downloaded 0 "
                     "pack\\(s\\)");
}

TEST(DemoRunTest, ScriptsModeRunsTheTourWithoutTheBootCheck) {
    DemoOutput run = runDemo("--scripts");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string &out = run.out;
    expectTour(out);
    EXPECT_LINE(out, "demo: velmor-shell starts \\(scripts path\\)");
    EXPECT_LINE(out,
                "demo: boot: Main\\(\\) ran in --scripts development mode, content 1\\.0\\.1, .*");
    EXPECT_LINE(out, "demo: restart: RestartGame, a fresh Lua state without the boot check "
                     "\\(--scripts mode\\)");
    EXPECT_LINE(out, "demo: restart: second start reached Main\\(\\) again, content 1\\.0\\.1");
    // No update output may appear at all, which shows that the boot check was left out and did not
    // merely find nothing to do.
    EXPECT_EQ(out.find("update: "), std::string::npos) << out;
}

// One command produces two runs, with the server moving to 1.0.2 in between. The text is cut at
// that move so that lines from one run cannot satisfy an expectation about the other.
TEST(DemoRunTest, UpdateMovesTheInstalledContentFrom101To102) {
    DemoOutput run = runDemo("--update");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string &out = run.out;
    // First run: 1.0.1 from the built-in files, nothing to download.
    auto first = out.find("content 1.0.1, LuaJIT");
    auto moved = out.find("demo: the content server moves to 1.0.2; the next boot updates");
    auto second = out.find("content 1.0.2, LuaJIT");
    // These are fatal because the comparisons and the substr calls below need real positions;
    // substr would throw on npos.
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(moved, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos) << out;
    EXPECT_LT(first, moved);
    EXPECT_LT(moved, second);
    const std::string afterMove = out.substr(moved);
    // Matches 1 to 99 but neither 0 nor 100, so at least one step in the middle of the download
    // must have been printed.
    EXPECT_LINE(afterMove, "update: progress [1-9][0-9]?");
    EXPECT_LINE(afterMove, "update: progress 100");
    EXPECT_LINE(afterMove, "demo: lobby: .*New in 1\\.0\\.2.*");
    // Before the move the installed content already matches the server, so neither boot downloads.
    // After it, the first boot fetches one pack and the restart reuses it.
    EXPECT_LINE(out.substr(0, moved),
                "demo: content server: boot 1 downloaded 0 pack\\(s\\), boot 2 "
                "downloaded 0 pack\\(s\\)");
    EXPECT_LINE(afterMove, "demo: content server: boot 1 downloaded 1 pack\\(s\\), boot 2 "
                           "downloaded 0 pack\\(s\\)");
    EXPECT_LINE(out, "demo: all done");
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
}

// A step that fails must not stop the tour or hide itself: the game still quits, and the demo
// exits 1 naming the step.
TEST(DemoRunTest, FailingStepIsReportedAndTheDemoExitsNonZero) {
    // The test breaks a copy, so the content in the source tree stays as it is. The process id
    // keeps parallel runs apart.
    const fs::path content =
        fs::temp_directory_path() / ("demo-broken-" + std::to_string(getpid()));
    fs::remove_all(content);
    fs::copy(fs::path(VELMOR_SOURCE_DIR) / "content/demo", content, fs::copy_options::recursive);
    // Replaces the module with one whose read raises. Level 0 keeps Lua from adding file and line
    // to the message, so the logged line ends with exactly this text.
    std::ofstream(content / "packs/demo/lua/demo/uipackage.lua", std::ios::trunc)
        << "return { read = function() error(\"the lobby is broken\", 0) end }\n";
    DemoOutput run = runDemo("--content " + content.string());
    fs::remove_all(content);
    EXPECT_EQ(run.status, 1) << run.out;
    const std::string &out = run.out;
    EXPECT_LINE(out, "demo: lobby: FAILED: the lobby is broken");
    // Login does not depend on the lobby, so it must still succeed after the failure.
    EXPECT_LINE(out, "demo: login: login answered: result 0, user demo");
    // Without the lobby there is no tip to raise over it.
    EXPECT_LINE(out, "demo: tip: skipped \\(the lobby is not shown\\)");
    // The failed step is the lobby and the skipped one is the tip that needs it.
    EXPECT_LINE(out, "demo: tour finished: [0-9]+ ok, 1 skipped, 1 failed");
    EXPECT_LINE(out, "demo: quit");
    EXPECT_LINE(out, "demo: FAILED: a step failed \\(see the lines above\\)");
    EXPECT_FALSE(hasLine(out, "demo: all done")) << out;
}

TEST(DemoRunTest, BadCommandLinesAreRefusedWithTheirReason) {
    struct Case {
        const char *options, *reason;
    };
    for (const Case &c : {Case{"--no-such-option", "unknown option --no-such-option"},
                          Case{"--scripts --update", "--update needs the boot check"}}) {
        DemoOutput run = runDemo(c.options);
        // Exit code 2 marks a refused command line, apart from the 1 given for a failed step. The
        // shell must not have started by then.
        EXPECT_EQ(run.status, 2) << c.options << "\n" << run.out;
        EXPECT_NE(run.out.find(c.reason), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("demo: velmor-shell starts"), std::string::npos) << run.out;
    }
}

} // namespace
