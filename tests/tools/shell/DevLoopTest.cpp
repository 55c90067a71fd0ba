// velmor-shell --dev on a small content tree: the running game takes a changed module and a
// changed UI package without a restart, a save that does not build leaves it on the last good
// version, and the dev server refuses nothing it was given.
#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using velmor::test::ChildProcess;

// Each printed line starts with its own prefix (main:, ui:, reloaded:, banner:, quit) because the
// tests wait for lines by prefix. OnDevReload has to require game.talk again: the local still
// holds the old module table, so without that the old word would be printed after a reload. The
// frame callback prints only when the banner's presence changes, which gives one line for each
// appearance and one for each removal.
const char *MAIN = R"(local talk = require('game.talk')
function Main()
    print('main: ' .. talk.line())
    UI.Package.AddPackage('base/game/ui/Hall')
    print('ui: ' .. UI.Package.CreateObjectFromURL('ui://Hall/Main'):GetChild('title').text)
    -- The banner a save that does not build leaves over the game.
    local banner = false
    Engine.Frame.Add(function()
        local shown = UI.Root.Get():GetChild('DevBuildError') ~= nil
        if shown ~= banner then
            banner = shown
            print('banner: ' .. tostring(shown))
        end
    end)
end
function OnDevReload(modules, packages)
    talk = require('game.talk')
    print('reloaded: ' .. talk.line() .. ' [' .. table.concat(modules, ',') .. '|' ..
          table.concat(packages, ',') .. ']')
    if #packages > 0 then
        print('ui: ' .. UI.Package.CreateObjectFromURL('ui://Hall/Main'):GetChild('title').text)
    end
end
function OnApplicationPause() end
function OnApplicationActive() end
function OnApplicationQuit() print('quit') end
)";

// The word goes between single quotes unescaped, so it must hold no quote, backslash or line
// break.
std::string talk(const std::string &word) {
    return "return {line = function() return '" + word + "' end}\n";
}

// The title is spliced into the JSON as it is, so it must need no JSON escaping.
std::string hall(const std::string &title) {
    return R"({"name": "Hall", "components": [{"name": "Main", "width": 320, "height": 200,
        "children": [{"kind": "text", "name": "title", "x": 4, "y": 8, "width": 100,
        "height": 20, "text": ")" +
           title + R"("}]}]})";
}

class DevLoopTest : public ::testing::Test {
protected:
    // Main.lua requires game.talk and opens the Hall package, so all three sources must be in
    // place before the shell starts.
    void SetUp() override {
        write("game/lua/Main.lua", MAIN);
        write("game/lua/game/talk.lua", talk("one"));
        write("game/ui/Hall.json", hall("Hello"));
    }
    // Written beside and renamed over, as editors save.
    void write(const std::string &relative, const std::string &text) {
        fs::path path = dir / relative;
        fs::create_directories(path.parent_path());
        fs::path temporary = path;
        // The suffix is appended to the whole file name, giving talk.lua.tmp-save in the same
        // folder: the rename stays within one file system.
        temporary += ".tmp-save";
        // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
        // closed before the rename makes it visible.
        std::ofstream(temporary, std::ios::binary) << text;
        fs::rename(temporary, path);
    }
    ChildProcess start() {
        return ChildProcess({std::string(VELMOR_BIN_DIR) + "/velmor-shell", "--dev", dir.string(),
                             "--fast", "--seconds", "120", "--log-level", "none"});
    }

    velmor::test::TempDir temp;
    // Initialised from temp, so it must stay declared after it.
    fs::path dir = temp.path();
};

TEST_F(DevLoopTest, AnEditedModuleAndUiPackageReachTheRunningGameWithoutARestart) {
    ChildProcess shell = start();
    ASSERT_GT(shell.pid(), 0);
    ASSERT_TRUE(shell.waitForPrefix("dev: watching ")) << shell.out();
    ASSERT_TRUE(shell.waitForPrefix("main: one")) << shell.out();
    ASSERT_EQ(shell.waitForPrefix("ui: "), "ui: Hello") << shell.out();

    struct Step {
        const char *name;
        const char *file;
        std::string text;
        std::vector<std::string> lines;
    };
    // The steps build on each other and cannot be reordered. Step two still prints "two" from step
    // one, and the version after the dot rises only with a build that succeeds: 1.0.1, 1.0.2,
    // nothing for the syntax error, then 1.0.3 for the fix.
    const Step steps[] = {
        {"a module",
         "game/lua/game/talk.lua",
         talk("two"),
         {"reloaded: two [game.talk|]", "dev: reloaded 1.0.1 in "}},
        {"a UI package",
         "game/ui/Hall.json",
         hall("Welcome"),
         {"reloaded: two [|base/game/ui/Hall]", "ui: Welcome", "dev: reloaded 1.0.2 in "}},
        {"a syntax error",
         "game/lua/game/talk.lua",
         "return {line = function( end}\n",
         {"dev: build failed: game/lua/game/talk.lua:1: ", "banner: true"}},
        {"the fix after it",
         "game/lua/game/talk.lua",
         talk("three"),
         {"reloaded: three [game.talk|]", "dev: reloaded 1.0.3 in ", "banner: false"}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        write(step.file, step.text);
        for (const auto &line : step.lines) {
            // One trailing space is cut from the awaited prefix, so "dev: reloaded 1.0.1 in " is
            // waited for without its last character.
            auto got =
                shell.waitForPrefix(line.substr(0, line.size() - (line.back() == ' ' ? 1 : 0)));
            ASSERT_TRUE(got) << line << "\n" << shell.out();
        }
    }
    // One process all along: Main ran once, and the game never quit in between.
    EXPECT_EQ(shell.out().find("quit"), std::string::npos) << shell.out();
    // The first and the last match being the same place means there is exactly one; the wait for
    // "main: one" above has ruled out none at all.
    EXPECT_EQ(shell.out().find("main: "), shell.out().rfind("main: ")) << shell.out();
    // The folder's name carries the shell's pid. Seeing it exist while the shell runs gives the
    // check after the exit its meaning: a wrong path would pass that one too.
    const fs::path work = fs::temp_directory_path() / ("velmor-dev-" + std::to_string(shell.pid()));
    EXPECT_TRUE(fs::exists(work));
    shell.signal(SIGTERM);
    EXPECT_EQ(shell.wait(), 0);
    EXPECT_FALSE(fs::exists(work)) << "the work folder outlived the shell";
}

TEST_F(DevLoopTest, ASourceThatDoesNotBuildStopsTheStartWithItsReason) {
    write("game/lua/Main.lua", "function Main(\n");
    // Joining an empty name adds a trailing separator, so this also checks that the reason names
    // the file relative to the tree when the folder is given with a slash at its end.
    ChildProcess failed({std::string(VELMOR_BIN_DIR) + "/velmor-shell", "--dev",
                         (dir / "").string(), "--fast", "--seconds", "10"});
    EXPECT_EQ(failed.wait(), 1);
    EXPECT_EQ(failed.err().rfind("velmor-shell: --dev: game/lua/Main.lua:2: ", 0), 0u)
        << failed.err();
    // A run that did not start leaves no work folder behind.
    ChildProcess shell = start();
    ASSERT_GT(shell.pid(), 0);
    const fs::path work = fs::temp_directory_path() / ("velmor-dev-" + std::to_string(shell.pid()));
    EXPECT_EQ(shell.wait(), 1);
    EXPECT_FALSE(fs::exists(work));
}

} // namespace
