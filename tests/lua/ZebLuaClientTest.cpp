/*
 * Drives the Lua host from outside: a test writes a Main.lua into the script folder, starts the
 * game, steps the frame loop or raises an application event, then reads Lua globals or the log to
 * see what ran. Scripts have to be written before the host starts, because Main.lua runs as part
 * of the start. The tests cover script lookup, module reload, calls from the application into Lua,
 * errors in scripts, and the end and restart of a Lua state. PackLoader is also tested directly,
 * without a host.
 */
#include "lua/ShellFixture.h"

#include "lua/PackLoader.h"

using namespace velmor;
using velmor::test::ShellFixture;

namespace {

class ZebLuaClientTest : public ShellFixture {
protected:
    // Starts the Lua host the way the boot check's end does.
    void startGame() {
        // A test that needs other settings calls createApp itself and changes app first; this
        // check then keeps that object and its settings.
        if (!app)
            createApp();
        app->StartGame();
    }
};

TEST_F(ZebLuaClientTest, MainLuaRunsThenMainIsCalledOnce) {
    // Main records its argument count, so "Main0" means it was called with none. The file's own
    // entry comes first because the file body runs before Main.
    writeScript("Main.lua", "order = { 'file' }; function Main(...) order[#order + 1] = "
                            "'Main' .. select('#', ...) end");
    startGame();
    EXPECT_EQ(eval<std::string>("table.concat(order, ',')"), "file,Main0");
    // Two more frames must leave the list unchanged: Main belongs to the start, not to the frame
    // loop.
    loop->step();
    loop->step();
    EXPECT_EQ(eval<std::string>("table.concat(order, ',')"), "file,Main0");
}

TEST_F(ZebLuaClientTest, PackagedModeReadsScriptsFromTheScriptFolderBeforeBuiltInOnes) {
    auto builtin = std::make_shared<BuiltinScripts>(false);
    builtin->add("Lua/Main.lua", "source = 'builtin'");
    builtin->add("Lua/only/builtin.lua", "return 'builtin module'");
    writeScript("Main.lua", "source = 'pack'");
    createApp();
    ASSERT_TRUE(app->buildApp);
    // The host is added by hand instead of through StartGame, so that it gets this test's built-in
    // scripts. Both places hold a Main.lua, and the value of source tells which one ran.
    appObject->addComponent<ZebLuaClient>(builtin, app->buildApp);
    EXPECT_EQ(eval<std::string>("source"), "pack");
    // The dot in the module name becomes a folder separator: only.builtin is found as
    // Lua/only/builtin.lua, since the script folder has no such file.
    EXPECT_EQ(eval<std::string>("require('only.builtin')"), "builtin module");
}

TEST_F(ZebLuaClientTest, PackLoaderOrderAndNameRules) {
    auto builtin = std::make_shared<BuiltinScripts>(false);
    builtin->add("Lua/both.lua", "builtin");
    builtin->add("Lua/builtin_only.lua", "builtin only");
    writeScript("both.lua", "pack");
    std::filesystem::path search = root / "search";
    writeFile(search / "search_only.lua", "searched");
    writeFile(root / "elsewhere/rooted.lua", "rooted");
    PackLoader loader(luaDir.string(), builtin);
    loader.addSearchPath(search.string());

    struct Case {
        const char *name;
        std::string asked;
        std::string bytes;
        std::string chunk;
    };
    // "both" exists in the script folder and among the built-in scripts, so its bytes show which
    // place wins. The leading "@" is Lua's mark for a chunk name that is a file name, which error
    // messages then show as a path.
    const Case cases[] = {
        {"script folder first", "both", "pack", "@" + (luaDir / "both.lua").string()},
        {"no second extension", "both.lua", "pack", "@" + (luaDir / "both.lua").string()},
        {"built-in next", "builtin_only", "builtin only", "@Lua/builtin_only.lua"},
        {"search folders last", "search_only", "searched",
         "@" + (search / "search_only.lua").string()},
        {"rooted path as it is", (root / "elsewhere/rooted").string(), "rooted",
         "@" + (root / "elsewhere/rooted.lua").string()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto script = loader.read(c.asked);
        ASSERT_TRUE(script.has_value());
        EXPECT_EQ(script->bytes, c.bytes);
        EXPECT_EQ(script->chunkName, c.chunk);
    }
    // A name found nowhere gives an empty result, and searched() lists the places tried, including
    // the built-in resource name.
    EXPECT_FALSE(loader.read("absent").has_value());
    EXPECT_NE(loader.searched("absent").find("no resource 'Lua/absent.lua'"), std::string::npos);
}

TEST_F(ZebLuaClientTest, NonPackagedModeFindsScriptsInTheScriptFolderThroughTheSearchPath) {
    writeScript("Main.lua", "function Main() mod = require('game.rules') end");
    writeScript("game/rules.lua", "return 'rules'");
    createApp();
    // Has to be set between createApp and startGame, because the host is created by the start.
    app->buildApp = false;
    startGame();
    EXPECT_EQ(eval<std::string>("mod"), "rules");
}

TEST_F(ZebLuaClientTest, ReloadClearsLoadedAndPreloadSoTheNextRequireRunsTheFileAgain) {
    writeScript("Main.lua", "runs = 0");
    writeScript("games/poker/main.lua", "runs = runs + 1; return runs");
    startGame();
    // Fills both tables Reload must clear. A value left in package.loaded would make the next
    // require return the old 1, and a function left in package.preload would answer 'preloaded'
    // before the file is looked for.
    lua().doString("require('games.poker.main'); package.preload['games.poker.main'] = "
                   "function() return 'preloaded' end");
    EXPECT_EQ(eval<int>("runs"), 1);
    host().Reload("games.poker.main");
    EXPECT_TRUE(eval<bool>("package.loaded['games.poker.main'] == nil and "
                           "package.preload['games.poker.main'] == nil"));
    EXPECT_EQ(eval<int>("require('games.poker.main')"), 2);
    // Reloading a module that was never loaded must be harmless and leave the Lua stack at the
    // height it had here.
    bind::StackGuard guard(lua().get());
    host().Reload("never.loaded");
    EXPECT_TRUE(guard.balanced());
}

TEST_F(ZebLuaClientTest, PauseAndResumeReachTheScriptsAndAMissingOneIsLogged) {
    writeScript("Main.lua", "events = {}; function Main() end; function OnApplicationPause() "
                            "events[#events + 1] = 'pause' end");
    startGame();
    // The missing function is reported at the start, before any pause or resume happens.
    EXPECT_TRUE(logged("Lua function OnApplicationActive not exists"));
    EXPECT_FALSE(logged("Lua function OnApplicationPause not exists"));
    loop->step();
    loop->setPaused(true);
    loop->setPaused(false);
    // The resume finds no function to call and adds nothing, so the list holds the single pause.
    EXPECT_EQ(eval<std::string>("table.concat(events, ',')"), "pause");
}

TEST_F(ZebLuaClientTest, AnErrorInThePauseFunctionIsReportedAndTheHostStaysUp) {
    writeScript("Main.lua", "function Main() end; function OnApplicationPause() error('paused "
                            "badly') end; function OnApplicationActive() resumed = true end");
    startGame();
    loop->step();
    loop->setPaused(true);
    loop->setPaused(false);
    EXPECT_TRUE(logged("paused badly"));
    EXPECT_TRUE(eval<bool>("resumed"));
}

TEST_F(ZebLuaClientTest, AnErrorInMainLuaIsLoggedAndStopsTheCreationSteps) {
    // The error comes after OnApplicationPause is defined, so the file has run in part when it
    // fails.
    writeScript("Main.lua", "function OnApplicationPause() end; error('main file broke')");
    startGame();
    EXPECT_TRUE(logged("main file broke"));
    // This line is logged on a normal start when the function is missing, as the pause test shows.
    // Its absence means creation stopped before that check.
    EXPECT_FALSE(logged("Lua function OnApplicationActive not exists"));
}

TEST_F(ZebLuaClientTest, OnLevelWasLoadedGetsTheSceneIndex) {
    writeScript("Main.lua", "function Main() end; function OnLevelWasLoaded(i) level = i end");
    startGame();
    loop->scene().notifyLoaded(3);
    EXPECT_EQ(eval<int>("level"), 3);
}

TEST_F(ZebLuaClientTest, DestructionCallsOnApplicationQuitAndClosesTheState) {
    writeScript("Main.lua", "function Main() end; function OnApplicationQuit() "
                            "Engine.Debug.Log('quit ran') end");
    startGame();
    // A function handle held outside the host shows whether the state was closed: it must report
    // itself dead afterwards instead of pointing into a freed state.
    bind::LuaFunction kept = lua().getFunction("Main");
    ASSERT_TRUE(kept.isAlive());
    host().destroy();
    // The checks come one frame after destroy() is called, which gives the loop the chance to
    // carry it out.
    loop->step();
    EXPECT_TRUE(logged("quit ran"));
    EXPECT_EQ(ZebLuaClient::Current(), nullptr);
    EXPECT_FALSE(kept.isAlive());
}

TEST_F(ZebLuaClientTest, BeatsAndFrameFunctionsRunEachFrame) {
    writeScript("Main.lua", R"(
        beats, frames, fixed = 0, 0, 0
        function Main()
            UpdateBeat:Add(function(dt, unscaled) beats = beats + 1 end)
            FixedUpdateBeat:Add(function(step) fixed = step end)
            id = Engine.Frame.Add(function(dt) frames = frames + 1 end)
        end)");
    startGame();
    loop->step();
    loop->step();
    EXPECT_EQ(eval<int>("beats"), 2);
    EXPECT_EQ(eval<int>("frames"), 2);
    EXPECT_GE(eval<int>("Engine.Time.frameCount"), 2);
    // Removing by the id that Add returned stops only that function: frames stays at 2 while beats
    // goes on to 3.
    lua().doString("Engine.Frame.Remove(id)");
    loop->step();
    EXPECT_EQ(eval<int>("frames"), 2);
    EXPECT_EQ(eval<int>("beats"), 3);
}

TEST_F(ZebLuaClientTest, RestartQuitsTheOldStateAndCallsMainInTheNewOne) {
    // The stored setting outlives the Lua state, so the first Main logs "main 0" and the one in
    // the new state logs "main 1".
    writeScript("Main.lua", R"(
        function Main() Engine.Debug.Log('main ' .. tostring(Engine.Settings.GetInt('starts', 0)))
            Engine.Settings.SetInt('starts', Engine.Settings.GetInt('starts', 0) + 1) end
        function OnApplicationQuit() Engine.Debug.Log('old state quit') end)");
    startGame();
    // Leaves the application holding a function of the old state, to check that it dies with that
    // state.
    lua().doString("GameApplication.Instance:WXLogin(function() end)");
    lua().doString("GameApplication.Instance:RestartGame()");
    EXPECT_EQ(app->luaHost(), nullptr);
    const bind::LuaFunction &heldBefore = app->signInCallback();
    // The restart is spread over frames: the host pointer is null at once, the old state has quit
    // after this step, and the new host exists after the next.
    loop->step();
    EXPECT_TRUE(logged("old state quit"));
    EXPECT_FALSE(heldBefore.isAlive());
    loop->step();
    ASSERT_NE(app->luaHost(), nullptr);
    std::vector<std::string> info = lines(engine::LogType::Log);
    std::vector<std::string> order;
    // Other lines may be logged in between, so only the three that matter are kept, in the order
    // they came.
    for (auto &l : info)
        if (l == "main 0" || l == "old state quit" || l == "main 1")
            order.push_back(l);
    EXPECT_EQ(order, (std::vector<std::string>{"main 0", "old state quit", "main 1"}));
}

TEST_F(ZebLuaClientTest, PrintGoesToStandardOutput) {
    writeScript("Main.lua", "function Main() print('hello', 42) end");
    testing::internal::CaptureStdout();
    startGame();
    // print's text may still sit in the C stream's buffer; flushing puts it into the capture
    // before that is read.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello\t42\n");
}

} // namespace
