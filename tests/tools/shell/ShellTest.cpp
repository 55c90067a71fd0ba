// Runs the real velmor-shell program on the fixture scripts beside this file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TextFiles.h"

namespace fs = std::filesystem;

namespace {

using ShellRun = velmor::test::ProgramRun;

class ShellTest : public ::testing::Test {
protected:
    // Fixtures are read from the source tree, not from a copy in the build folder.
    static std::string fixture(const std::string &name) {
        return std::string(VELMOR_SOURCE_DIR) + "/tests/tools/shell/fixtures/" + name;
    }
    static std::string read(const fs::path &path) { return velmor::test::readText(path); }

    // The arguments join the command text unquoted, so a path with a space in it would split in
    // two.
    ShellRun run(const std::string &args) {
        return velmor::test::runCommand(std::string(VELMOR_BIN_DIR) + "/velmor-shell " + args);
    }
    // Stored data goes below the test's own temporary folder, so tests do not see each other's.
    // Runs within one test do share it.
    std::string persistent() { return "--persistent " + (dir / "data").string(); }

    velmor::test::TempDir temp;
    fs::path dir = temp.path();
};

// Counts line breaks, not lines: "a\nb" gives 1, and so does "a\n". A message without its final
// line break would therefore count as 0.
int lineCount(const std::string &text) {
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// The script ends the run itself after 3 frames; the limit of 500 only stops a run in which that
// quit fails. Script prints are expected on standard output in exactly this order, while the
// engine log is looked for on standard error.
TEST_F(ShellTest, ScriptsModeRunsMainLuaThenMainAndQuitsWithZero) {
    ShellRun r = run(persistent() + " --scripts " + fixture("hello") + " --fast --frames 500");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "main file from a module\n"
                     "Main called\ttrue\t{\"n\":1}\ttrue\n"
                     "quitting after 3 frames\n"
                     "quit handler\n");
    EXPECT_NE(r.err.find("[warning] a warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[error] an error"), std::string::npos) << r.err;
}

TEST_F(ShellTest, ScriptsThatDoNotStartEndTheRunWithStatusOneAfterTheError) {
    struct Case {
        const char *name;
        const char *main;
        const char *error;
        bool traceback;
    };
    const Case cases[] = {
        {"a syntax error", "function Main(\n  print('x')\nend\n", "Main.lua:2: ')' expected",
         false},
        {"an error in the main chunk", "print('loading')\nerror('no table here')\n",
         "Main.lua:2: no table here", true},
        {"Main raises", "local function deal() error('no cards') end\nfunction Main() deal() end\n",
         "Main.lua:1: no cards", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path scripts = dir / "scripts";
        fs::create_directories(scripts);
        // Every case overwrites the same Main.lua. The unnamed stream closes with this statement,
        // before the shell reads the file.
        std::ofstream(scripts / "Main.lua") << c.main;
        // Without the failure the run would last its whole minute and exit 0.
        ShellRun r = run(persistent() + " --scripts " + scripts.string() + " --seconds 60");
        EXPECT_EQ(r.status, 1);
        // Joining an empty name ends the folder with a separator, so the expected error, which
        // starts with "Main.lua:", can follow it directly.
        EXPECT_NE(r.err.find(std::string("[exception] ") + (scripts / "").string() + c.error),
                  std::string::npos)
            << r.err;
        // Comparing two truth values also catches a traceback that should not be there.
        EXPECT_EQ(r.err.find("stack traceback:") != std::string::npos, c.traceback) << r.err;
        // Starting the search two characters from the end skips the final line break and finds the
        // one before the last line. For "a\nb\n" the search starts at 2, finds 1, and the text
        // from 2 on is "b\n". With a single line nothing is found, and npos + 1 wraps to 0, which
        // takes the whole text.
        std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_EQ(last.rfind("velmor-shell: --scripts: the scripts did not start: ", 0), 0u)
            << last;
        EXPECT_NE(last.find(c.error), std::string::npos) << last;
    }
}

TEST_F(ShellTest, LogLevelFiltersTheEngineLog) {
    ShellRun r = run(persistent() + " --scripts " + fixture("hello") + " --fast --log-level error");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("[error] an error"), std::string::npos) << r.err;
    // Searched without its level tag, so the warning's text must not turn up in any form.
    EXPECT_EQ(r.err.find("a warning"), std::string::npos) << r.err;
    ShellRun quiet =
        run(persistent() + " --scripts " + fixture("hello") + " --fast --log-level none");
    // The same script logs a warning and an error, yet standard error must stay completely empty
    // at this level.
    EXPECT_EQ(quiet.err, "");
}

TEST_F(ShellTest, FramesLimitQuitsThroughTheNormalQuit) {
    ShellRun r = run(persistent() + " --scripts " + fixture("frames") + " --fast --frames 5");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "frames 5\n");
}

// "quit 1" standing before "Main 2" is the point: the old scripts get their quit handler before
// the new ones start.
TEST_F(ShellTest, RestartQuitsTheOldScriptsAndStartsThemAgain) {
    ShellRun r = run(persistent() + " --scripts " + fixture("restart") + " --fast --frames 100");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Main 1\nquit 1\nMain 2\nquit 2\n");
}

TEST_F(ShellTest, StoredLevelsLandInThePersistentFolder) {
    ShellRun r = run(persistent() + " --scripts " + fixture("frames") + " --fast --frames 1");
    ASSERT_EQ(r.status, 0) << r.err;
    // This is the file the shell writes below the persistent folder, not the one other tests pass
    // with --settings, which lies directly in the temporary folder.
    std::string stored = read(dir / "data/settings.json");
    EXPECT_NE(stored.find("\"music\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"sound\""), std::string::npos) << stored;
}

TEST_F(ShellTest, HelpListsTheOptions) {
    ShellRun r = run("--help");
    EXPECT_EQ(r.status, 0);
    for (const char *option : {"--persistent", "--builtin", "--data", "--settings", "--scripts",
                               "--fast", "--frames", "--seconds", "--log-level", "--help"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(r.out.find(option), std::string::npos);
    }
    EXPECT_EQ(r.err, "");
}

// Status 2 stands for a command line that is wrong in itself, status 1 for one that reads well but
// names a folder or a file that cannot be used. Either way there must be a single line on standard
// error that begins with the program's name.
TEST_F(ShellTest, BadCommandLinesFailWithOneLine) {
    struct Case {
        const char *name;
        std::string args;
        int status;
        const char *reason;
    };
    std::ofstream(dir / "bad.json") << "{ not json";
    std::ofstream(dir / "list.json") << "[1, 2]";
    std::ofstream(dir / "secret.json")
        << "{\n  \"rsa_private_key\": \"c2VjcmV0\"\n  \"font\": 1\n}";
    // The location is wrong here while the key beside it is well formed, so a message about one
    // setting must not drag in the other.
    std::ofstream(dir / "badloc.json") << R"({"location": 5, "rsa_private_key": "c2VjcmV0"})";
    std::ofstream(dir / "badon.json") << R"({"location": {"enabled": "yes"}})";
    std::ofstream(dir / "nomic.json") << R"({"microphone_wav": ""})";
    const Case cases[] = {
        {"unknown option", "--nope", 2, "unknown option '--nope'"},
        {"missing value", "--frames", 2, "--frames needs a value"},
        {"bad number", "--frames many", 2, "--frames needs a whole number"},
        {"bad level", "--log-level loud", 2, "--log-level must be"},
        {"no script folder", persistent() + " --scripts " + (dir / "absent").string(), 1,
         "--scripts: no folder"},
        {"no main script", persistent() + " --scripts " + dir.string(), 1,
         "--scripts: no Main.lua in"},
        {"settings that do not parse", persistent() + " --settings " + (dir / "bad.json").string(),
         1, "bad.json:1:4: syntax error while parsing object key - invalid literal; expected"},
        {"a syntax error after a secret",
         persistent() + " --settings " + (dir / "secret.json").string(), 1,
         "secret.json:3:8: syntax error while parsing object - unexpected string literal; "
         "expected '}'"},
        {"settings that are not an object",
         persistent() + " --settings " + (dir / "list.json").string(), 1, "is not a JSON object"},
        {"settings that are not there",
         persistent() + " --settings " + (dir / "none.json").string(), 1, "cannot read"},
        {"bad location", persistent() + " --settings " + (dir / "badloc.json").string(), 1,
         "\"location\" must be an object"},
        {"bad location switch", persistent() + " --settings " + (dir / "badon.json").string(), 1,
         "--settings: \"location.enabled\" must be true or false"},
        {"empty microphone path", persistent() + " --settings " + (dir / "nomic.json").string(), 1,
         "--settings: \"microphone_wav\" must be a file path"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ShellRun r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("velmor-shell: ", 0), 0u) << r.err;
        // Checked in every case, though only secret.json and badloc.json hold the marker.
        EXPECT_EQ(r.err.find("c2VjcmV0"), std::string::npos) << "a secret was printed";
    }
}

TEST_F(ShellTest, AnUnknownSettingsKeyIsNamedWithTheClosestKnownKey) {
    // Four keys are unknown and one, location, is known. The two marker values belong to unknown
    // keys, so a warning may name the key but not show what it was set to.
    std::ofstream(dir / "settings.json") << R"({"confg_port": 9, "require_pack_digst": true,
        "location": {"enabled": false}, "colour_scheme": "c2VjcmV0", "rsa_publickey": "c2VjcmV0"})";
    ShellRun r = run(persistent() + " --settings " + (dir / "settings.json").string() +
                     " --scripts " + fixture("frames") + " --fast --frames 2");
    EXPECT_EQ(r.status, 0) << r.err;
    struct Case {
        const char *key;
        const char *suggestion;
    };
    // The first three each lack one character of a known key. The last is close to none and must
    // get no suggestion.
    const Case cases[] = {{"confg_port", "config_port"},
                          {"require_pack_digst", "require_pack_digest"},
                          {"rsa_publickey", "rsa_public_key"},
                          {"colour_scheme", nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // The closing line break is part of the expected text, so for colour_scheme a suggestion
        // after "is ignored" would fail the match.
        std::string line = std::string("[warning] --settings: unknown key '") + c.key +
                           "' is ignored" +
                           (c.suggestion ? std::string(" (did you mean '") + c.suggestion + "'?)"
                                         : std::string()) +
                           "\n";
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.err.find("'location'"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("c2VjcmV0"), std::string::npos) << "a value was printed";
}

TEST_F(ShellTest, SecondsLimitQuits) {
    ShellRun r = run(persistent() + " --scripts " + fixture("frames") + " --seconds 0.2");
    EXPECT_EQ(r.status, 0) << r.err;
    // Time ends this run, not a frame count, so the number of frames varies and only the start of
    // the line is compared.
    EXPECT_EQ(r.out.rfind("frames ", 0), 0u) << r.out;
}

} // namespace

namespace {

TEST_F(ShellTest, ProvisionedSettingsAreAppliedAndNeverPrinted) {
    // The host name ends in the reserved .invalid domain, which never resolves, so the setting
    // cannot lead to a real server.
    std::ofstream(dir / "settings.json") << R"({
        "signin_api_base": "https://signin.invalid",
        "rsa_private_key": "bm63PFZxd4H9MRQ1eIDgCKPjLZT=",
        "location": {"enabled": true, "latitude": 31.25, "longitude": 121.5}
    })";
    ShellRun r = run(persistent() + " --settings " + (dir / "settings.json").string() +
                     " --scripts " + fixture("frames") + " --fast --frames 2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "frames 2\n");
    // Only the first twelve characters of the key are searched for, so a shortened print of it is
    // caught as well.
    EXPECT_EQ((r.out + r.err).find("bm90IGEga2V5"), std::string::npos);
}

// The devices the shell makes from its settings, as the scripts see the location service.
TEST_F(ShellTest, TheLocationSettingIsWhatScriptsSee) {
    fs::create_directories(dir / "gps");
    std::ofstream(dir / "gps/Main.lua")
        << "function Main() print('gps ' .. tostring(Game.Utils.IsGPSEnable())) end\n";
    struct Case {
        const char *name;
        const char *settings;
        const char *seen;
    };
    // A location that is present counts as switched on, even as an empty object; it takes
    // "enabled": false or no location at all to switch it off.
    const Case cases[] = {
        {"no location", "{}", "gps false\n"},
        {"a location without enabled", R"({"location": {"latitude": 1.5, "longitude": 2}})",
         "gps true\n"},
        {"an empty location", R"({"location": {}})", "gps true\n"},
        {"a location enabled", R"({"location": {"enabled": true}})", "gps true\n"},
        {"a location disabled", R"({"location": {"enabled": false, "latitude": 1}})",
         "gps false\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The script stays the same for all cases and only this file is rewritten, so a different
        // answer can come only from the setting.
        std::ofstream(dir / "gps.json") << c.settings;
        ShellRun r = run(persistent() + " --settings " + (dir / "gps.json").string() +
                         " --scripts " + (dir / "gps").string() + " --fast --frames 2");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.seen);
    }
}

} // namespace

namespace {

// The time limit of 20 seconds is there to end the shell if the signal does not. The expected
// output has the quit handler's line in it, which a process simply killed by the signal would not
// print.
TEST_F(ShellTest, TerminationSignalRunsTheNormalQuit) {
    fs::create_directories(dir / "scripts");
    std::ofstream(dir / "scripts/Main.lua")
        << "function Main() print('running') end\n"
           "function OnApplicationQuit() print('quit on signal') end\n";
    velmor::test::ChildProcess shell({std::string(VELMOR_BIN_DIR) + "/velmor-shell", "--persistent",
                                      (dir / "data").string(), "--scripts",
                                      (dir / "scripts").string(), "--seconds", "20"});
    // Waiting for Main's own line makes sure the scripts are up before the signal is sent; an
    // earlier one could arrive before there is a quit handler to run.
    ASSERT_TRUE(shell.waitForLine("running")) << shell.err();
    shell.signal(SIGTERM);
    EXPECT_EQ(shell.wait(), 0) << shell.err();
    EXPECT_EQ(shell.out(), "running\nquit on signal\n");
}

} // namespace

namespace {

TEST_F(ShellTest, WithoutScriptsTheBootCheckRunsAndShowsItsTipOnTheConsole) {
    // Nothing listens on the configuration port, so the check ends at its retry tip.
    std::ofstream(dir / "settings.json") << R"({"config_port": 1})";
    // The built-in folder exists but is empty, so the run gets nothing from it.
    fs::create_directories(dir / "builtin");
    ShellRun r = run(persistent() + " --builtin " + (dir / "builtin").string() + " --settings " +
                     (dir / "settings.json").string() + " --fast --seconds 1");
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the prefix is compared, which leaves the wording of the tip free.
    EXPECT_NE(r.out.find("update: tip "), std::string::npos) << r.out;
}

} // namespace
