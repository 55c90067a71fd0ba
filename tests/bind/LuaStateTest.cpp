/*
 * Runs scripts through a Lua state and checks its file loading, its module tables and its
 * per-frame beats. The fixture gives each test a fresh state and a folder of its own, and an error
 * reporter that collects messages in a vector, which separates errors that were reported from
 * errors thrown as LuaError. Tests that need script files write them into the folder and reach
 * them by adding it as a search path. Beat tests call start, step the beats from C++ through a
 * BeatDriver, then look at script globals, collected errors or the count of pending releases.
 */
#include "LuaTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace velmor::bind;
using velmor::bind::test::eval;
using velmor::bind::test::runError;
namespace fs = std::filesystem;

namespace {

class LuaStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep the folders apart when several test processes run
        // at once.
        dir = fs::temp_directory_path() /
              ("velmor-bind-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "game");
        state.core().setErrorReporter([this](const std::string &m) { errors.push_back(m); });
    }
    void TearDown() override { fs::remove_all(dir); }
    // Takes a path relative to the test folder. The temporary stream closes at the end of its
    // statement, so the text is on disk before a loader opens the file.
    void write(const fs::path &rel, const std::string &text) {
        fs::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel) << text;
    }

    fs::path dir;
    LuaState state;
    std::vector<std::string> errors;
};

TEST_F(LuaStateTest, FileLoaderAppendsTheExtensionOnceAndReadsRootedPaths) {
    write("Main.lua", "return 1");
    write("other/x.lua", "return 2");
    FileLoader loader;
    loader.addSearchPath(dir.string());
    ASSERT_TRUE(loader.read("Main").has_value());
    ASSERT_TRUE(loader.read("Main.lua").has_value());
    // The leading "@" is Lua's mark for a chunk name that is a file path, which lets error
    // messages show the file and line.
    EXPECT_EQ(loader.read("Main.lua")->chunkName, "@" + (dir / "Main.lua").string());
    // A name that already ends in the extension is looked up as it stands, so this one needs a
    // file that was not written.
    EXPECT_FALSE(loader.read("Main.lua.lua").has_value());
    // A rooted name gets the extension as well: only other/x.lua exists, and the name asks for
    // other/x.
    auto rooted = loader.read((dir / "other/x").string());
    ASSERT_TRUE(rooted.has_value());
    EXPECT_EQ(rooted->bytes, "return 2");
}

TEST_F(LuaStateTest, RequireGoesThroughTheLoaderWithDotsAsFolders) {
    // The chunk counts its own runs: the first require makes loadedCount 0 + 1 = 1, and the second
    // takes the module already loaded, so the count stays 1.
    write("game/rules.lua", "loadedCount = (loadedCount or 0) + 1; return { name = 'rules' }");
    state.addSearchPath(dir.string());
    EXPECT_EQ(eval<std::string>(state, "require('game.rules').name"), "rules");
    EXPECT_EQ(eval<std::string>(state, "require('game.rules').name"), "rules");
    EXPECT_EQ(eval<int>(state, "loadedCount"), 1);
}

TEST_F(LuaStateTest, AMissingModuleListsThePlacesSearched) {
    state.addSearchPath(dir.string());
    std::string error = runError(state, "require('game.absent')");
    EXPECT_NE(error.find("module 'game.absent' not found"), std::string::npos) << error;
    EXPECT_NE(error.find("no file '" + (dir / "game/absent.lua").string() + "'"), std::string::npos)
        << error;
}

TEST_F(LuaStateTest, DoFileRunsThroughTheLoaderAndRaisesScriptErrors) {
    write("Main.lua", "ran = true");
    write("Bad.lua", "error('bad main')");
    state.addSearchPath(dir.string());
    state.doFile("Main.lua");
    EXPECT_TRUE(eval<bool>(state, "ran"));
    try {
        state.doFile("Bad.lua");
        FAIL() << "no error";
    } catch (const LuaError &e) {
        // Lua prefixes the message with chunk name and line. It shortens a long path from the
        // front, so only the tail of the path is compared.
        EXPECT_NE(std::string(e.what()).find("Bad.lua:1: bad main"), std::string::npos) << e.what();
    }
    EXPECT_THROW(state.doFile("Nothing.lua"), LuaError);
}

// Serves a single module from memory and records each name it is asked for. The "=" in the chunk
// name makes Lua show the rest of it unchanged.
struct CustomLoader : ScriptLoader {
    std::optional<Script> read(const std::string &name) override {
        asked.push_back(name);
        if (name == "m/x")
            return Script{"return 'from custom'", "=custom"};
        return std::nullopt;
    }
    std::vector<std::string> asked;
};

TEST_F(LuaStateTest, AReplacedLoaderServesRequire) {
    auto loader = std::make_shared<CustomLoader>();
    state.setLoader(loader);
    EXPECT_EQ(eval<std::string>(state, "require('m.x')"), "from custom");
    // require turned m.x into m/x before asking, and asked once.
    EXPECT_EQ(loader->asked, std::vector<std::string>{"m/x"});
}

TEST_F(LuaStateTest, PreloadAndLoadedEntries) {
    state.preload("fake.core", [](lua_State *L) {
        lua_newtable(L);
        lua_pushstring(L, "yes");
        lua_setfield(L, -2, "ok");
        return 1;
    });
    EXPECT_EQ(eval<std::string>(state, "require('fake.core').ok"), "yes");
    // setLoaded takes its value from the stack, so the push has to come first. The later require
    // then finds 5 with no file or search path involved.
    lua_pushnumber(state.get(), 5);
    state.setLoaded("five");
    EXPECT_EQ(eval<int>(state, "require('five')"), 5);
}

TEST_F(LuaStateTest, BeatsAreSteppedWithTheirTimes) {
    state.start();
    state.doString(R"(
        log = {}
        UpdateBeat:Add(function(dt, unscaled) log[#log + 1] = 'u' .. dt .. '/' .. unscaled end)
        local obj = { tag = 'L' }
        LateUpdateBeat:Add(function(self) log[#log + 1] = self.tag end, obj)
        local h = FixedUpdateBeat:Add(function(step) log[#log + 1] = 'f' .. step end)
        removeFixed = function() FixedUpdateBeat:Remove(h) end
    )");
    // Expected log: update(0.5, 0.25) adds u0.5/0.25, lateUpdate adds L because obj is handed to
    // the callback as self, and the first fixedUpdate adds f0.02. The second one comes after the
    // removal and adds nothing.
    BeatDriver driver(state);
    driver.update(0.5, 0.25);
    driver.lateUpdate();
    driver.fixedUpdate(0.02);
    state.doString("removeFixed()");
    driver.fixedUpdate(0.02);
    EXPECT_EQ(eval<std::string>(state, "table.concat(log, ',')"), "u0.5/0.25,L,f0.02");
}

TEST_F(LuaStateTest, ContentBeatsAreKeptAndAMissingBeatIsAnError) {
    // This beat exists before start, which must leave it in place. Being a callable table without
    // Add, it also shows that the driver steps a beat by calling it with the time.
    state.doString("UpdateBeat = setmetatable({ mine = true }, { __call = function(self, dt) "
                   "stepped = dt end })");
    state.start();
    EXPECT_TRUE(eval<bool>(state, "UpdateBeat.mine"));
    BeatDriver driver(state);
    driver.update(0.1, 0.1);
    EXPECT_DOUBLE_EQ(eval<double>(state, "stepped"), 0.1);

    state.doString("LateUpdateBeat = nil");
    try {
        // Building a driver while a beat is absent throws. A beat lost after that is reported
        // instead, as a later test checks.
        BeatDriver missing(state);
        FAIL() << "no error";
    } catch (const LuaError &e) {
        EXPECT_STREQ(e.what(), "Lua table LateUpdateBeat not exists");
    }
}

TEST_F(LuaStateTest, AFailingBeatIsReportedAndTheNextFrameRuns) {
    state.start();
    state.doString(
        "n = 0; UpdateBeat:Add(function() n = n + 1; if n == 1 then error('once') end end)");
    BeatDriver driver(state);
    // The first step sets n to 1 and raises, the second sets it to 2 and passes, which leaves two
    // runs and one report.
    driver.update(0, 0);
    driver.update(0, 0);
    EXPECT_EQ(eval<int>(state, "n"), 2);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("once"), std::string::npos);
}

TEST_F(LuaStateTest, TheUpdateBeatFreesReleasedReferences) {
    state.start();
    state.doString("function f() end");
    // The temporary handle is destroyed right after its release, yet one slot is pending, so
    // destruction does not queue it again.
    state.getFunction("f").release();
    EXPECT_EQ(state.core().pendingReleases(), 1);
    BeatDriver driver(state);
    driver.update(0, 0);
    EXPECT_EQ(state.core().pendingReleases(), 0);
}

} // namespace

namespace {

TEST_F(LuaStateTest, BeatsDefinedLaterByTheContentAreSteppedAndALostOneIsReportedOnce) {
    state.start();
    BeatDriver driver(state);
    // The driver already exists when the global is replaced, so it has to pick up the new table at
    // the step itself.
    state.doString("UpdateBeat = setmetatable({}, { __call = function(self, dt) mine = dt end })");
    driver.update(0.25, 0.25);
    EXPECT_DOUBLE_EQ(eval<double>(state, "mine"), 0.25);
    state.doString("LateUpdateBeat = nil");
    driver.lateUpdate();
    driver.lateUpdate();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Lua table LateUpdateBeat not exists");
    // Taken after the lost beat was reported, so it covers the steps that follow: they must leave
    // the Lua stack at the same height.
    StackGuard guard(state.get());
    driver.update(0, 0);
    driver.fixedUpdate(0.02);
    EXPECT_TRUE(guard.balanced());
}

} // namespace
