// A real velmor-shell running scripts that never return (fixtures under tests/faults/scripts/):
// a quit signal, a time or frame limit or the frame budget must still stop the script with the
// script error "script interrupted" and a traceback, and the normal quit (OnApplicationQuit, exit
// status 0) must follow; a second SIGINT ends the process at once. Settings of the wrong shape
// stop the shell before any script runs.

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <luaconf.h>
#include <string>
#include <vector>

namespace velmor::faults {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stuck shell does not grow: a bound well above its working size, sanitizers included.
constexpr long MEMORY_BOUND_KB = 400 * 1024;
constexpr std::chrono::milliseconds STOP_LIMIT = 20s;

// A field of /proc/PID/status ("VmHWM" in kB, "SigCgt" as hex), or -1.
long long statusField(pid_t pid, const std::string &field, int base) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoll(line.substr(field.size() + 1), nullptr, base);
    return -1;
}

// velmor-shell with its own data folder below `dir`.
class Shell : public test::ChildProcess {
public:
    Shell(const fs::path &dir, const std::vector<std::string> &args)
        : ChildProcess(command(dir, args)) {}

    bool printed(const std::string &text) {
        return waitFor([&] { return out().find(text) != std::string::npos; }, 15s);
    }
    // Whether the process still catches SIGINT (its first SIGINT resets the handler).
    bool catchesSigint() const { return (statusField(pid(), "SigCgt", 16) >> (SIGINT - 1)) & 1; }
    long peakRssKb() const { return static_cast<long>(statusField(pid(), "VmHWM", 10)); }
    Exit wait() { return finish(STOP_LIMIT); }

private:
    static std::vector<std::string> command(const fs::path &dir,
                                            const std::vector<std::string> &args) {
        std::vector<std::string> all = {std::string(VELMOR_BIN_DIR) + "/velmor-shell",
                                        "--persistent", (dir / "data").string()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
};
using Exit = Shell::Exit;

class ShellStopFaultTest : public ::testing::Test {
protected:
    void SetUp() override { dir = temp.path(); }
    static std::string fixture(const std::string &name) {
        return std::string(VELMOR_SOURCE_DIR) + "/tests/faults/scripts/" + name;
    }
    // How Lua names a script file in its messages: the path, or "..." and its tail when the
    // path does not fit Lua's buffer, so the expectation holds wherever the tree is checked out.
    static std::string luaFileName(const std::string &path) {
        const std::size_t room = LUA_IDSIZE;
        if (path.size() < room)
            return path;
        return "..." + path.substr(path.size() - (room - 4));
    }
    static int count(const std::string &text, const std::string &part) {
        int n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
    // The interrupt's report: the error, its traceback through the fixture's file.
    static void expectInterruptReport(const std::string &err, const std::string &fixtureName) {
        EXPECT_EQ(count(err, "[error] script interrupted"), 1) << err;
        EXPECT_NE(err.find("stack traceback:"), std::string::npos) << err;
        EXPECT_NE(err.find(fixtureName + "/Main.lua:"), std::string::npos) << err;
    }

    test::TempDir temp;
    fs::path dir;
};

TEST_F(ShellStopFaultTest, AQuitSignalStopsAScriptThatNeverReturnsAndTheNormalQuitRuns) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        Shell shell(dir, {"--scripts", fixture("loop-forever"), "--fast"});
        ASSERT_GT(shell.pid(), 0);
        ASSERT_TRUE(shell.printed("spinning")) << shell.err();
        long peak = shell.peakRssKb();
        shell.signal(signal);
        Exit e = shell.wait();
        ASSERT_TRUE(e.exited) << "ended by signal " << e.status;
        EXPECT_EQ(e.status, 0) << shell.err();
        EXPECT_EQ(shell.out(), "Main ran\nspinning\nOnApplicationQuit ran\n");
        expectInterruptReport(shell.err(), "loop-forever");
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, MEMORY_BOUND_KB);
    }
}

TEST_F(ShellStopFaultTest, TimeAndFrameLimitsStopAScriptThatNeverReturns) {
    struct Case {
        const char *name;
        std::vector<std::string> limit;
        std::chrono::milliseconds atLeast;
    };
    const Case cases[] = {
        {"--seconds", {"--seconds", "1"}, 1000ms},
        // Five frames take a twelfth of a second at 60 per second; one call that runs a whole
        // second is stuck.
        {"--frames", {"--frames", "5"}, 1000ms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--scripts", fixture("loop-forever"), "--fast"};
        args.insert(args.end(), c.limit.begin(), c.limit.end());
        Shell shell(dir, args);
        Exit e = shell.wait();
        ASSERT_TRUE(e.exited) << "ended by signal " << e.status;
        EXPECT_EQ(e.status, 0) << shell.err();
        EXPECT_EQ(shell.out(), "Main ran\nspinning\nOnApplicationQuit ran\n");
        expectInterruptReport(shell.err(), "loop-forever");
        EXPECT_GE(e.took, c.atLeast);
    }
}

TEST_F(ShellStopFaultTest, ASecondSigintEndsTheProcessAtOnce) {
    Shell shell(dir, {"--scripts", fixture("quit-hangs"), "--fast"});
    ASSERT_TRUE(shell.printed("spinning")) << shell.err();
    ASSERT_TRUE(shell.catchesSigint());
    shell.signal(SIGINT);
    // The first one was taken once the handler is no longer installed.
    ASSERT_TRUE(shell.waitFor([&] { return !shell.catchesSigint(); }));
    shell.signal(SIGINT);
    Exit e = shell.wait();
    EXPECT_FALSE(e.exited) << "exited with " << e.status << "\n" << shell.err();
    EXPECT_EQ(e.status, SIGINT);
}

TEST_F(ShellStopFaultTest, TheFrameBudgetInterruptsTheHeavyFrameNamingItsFunction) {
    std::ofstream(dir / "settings.json") << R"({"script_frame_budget_ms": 100})";
    Shell shell(dir, {"--scripts", fixture("frame-budget"), "--fast", "--frames", "10",
                      "--settings", (dir / "settings.json").string()});
    Exit e = shell.wait();
    ASSERT_TRUE(e.exited) << "ended by signal " << e.status;
    EXPECT_EQ(e.status, 0) << shell.err();
    EXPECT_EQ(shell.out(), "Main ran\nheavy frame\nframe 6 ran\nOnApplicationQuit ran\n")
        << "interrupted, and the frames after it ran";
    std::string expected = "[error] script interrupted: function 'heavyFrame' (" +
                           luaFileName(fixture("frame-budget") + "/Main.lua") +
                           ":3) ran past the frame budget of 100 ms";
    EXPECT_EQ(count(shell.err(), expected), 1) << shell.err();
    EXPECT_NE(shell.err().find("stack traceback:"), std::string::npos) << shell.err();
    EXPECT_LT(e.took, 4s) << "the heavy frame would have taken five seconds";
}

TEST_F(ShellStopFaultTest, SettingsOfTheWrongShapeAreAFatalStartUpError) {
    struct Case {
        const char *settings;
        const char *reason;
    };
    const Case cases[] = {
        {R"({"rsa_private_key": 5})", R"(--settings: "rsa_private_key" must be a text)"},
        {R"({"rsa_private_key": {"der": "c2VjcmV0S2V5Qnl0ZXM="}})",
         R"(--settings: "rsa_private_key" must be a text)"},
        {R"({"rsa_public_key": [1, 2]})", R"(--settings: "rsa_public_key" must be a text)"},
        {R"({"signin_api_base": null})", R"(--settings: "signin_api_base" must be a text)"},
        {R"({"script_frame_budget_ms": "fast"})",
         R"(--settings: "script_frame_budget_ms" must be a whole number of milliseconds (0 is off))"},
        {R"({"script_frame_budget_ms": -1})",
         R"(--settings: "script_frame_budget_ms" must be a whole number of milliseconds (0 is off))"},
        {R"({"script_frame_budget_ms": 2.5})",
         R"(--settings: "script_frame_budget_ms" must be a whole number of milliseconds (0 is off))"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        std::ofstream(dir / "settings.json", std::ios::trunc) << c.settings;
        Shell shell(dir, {"--scripts", fixture("settings-shape"), "--fast", "--frames", "3",
                          "--settings", (dir / "settings.json").string()});
        Exit e = shell.wait();
        ASSERT_TRUE(e.exited);
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(shell.err(), std::string("velmor-shell: ") + c.reason + "\n");
        EXPECT_EQ(shell.out(), "") << "no script ran";
        EXPECT_EQ(shell.err().find("c2VjcmV0"), std::string::npos) << "a secret was printed";
    }
}

} // namespace
} // namespace velmor::faults
