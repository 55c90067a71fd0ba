// The script class "GameApplication" as scripts see it in the started shell: wrong calls raise
// their texts, variables read and write through the component, UnExtendLua reloads a bundle.
#include "StartedShellFixture.h"

using namespace velmor;

namespace {

using GameApplicationBindingTest = test::StartedShellFixture;

// Each case runs one faulty script, looks for a part of the error text, and checks that the
// failure left the Lua stack as it was.
TEST_F(GameApplicationBindingTest, WrongCallsRaiseTheirTexts) {
    struct Case {
        const char *name;
        const char *source;
        const char *message;
    };
    // A colon call passes the object as the first argument. So RestartGame(1) counts as two
    // arguments, GetRoomID() called with a dot counts as none, and the 'x' given to ShareLink is
    // argument 2. An assignment to a variable also reports its value as argument 2.
    const Case cases[] = {
        {"PlayMuisc with three arguments", "GameApplication.Instance:PlayMuisc('a', 'b', 'c')",
         "invalid arguments to method: GameApplication.PlayMuisc"},
        {"PlaySound of a table", "GameApplication.Instance:PlaySound({})",
         "invalid arguments to method: GameApplication.PlaySound"},
        {"one-form function counts the object", "GameApplication.Instance:RestartGame(1)",
         "no overload for method takes '2' arguments"},
        {"count without the object", "GameApplication.Instance.GetRoomID()",
         "no overload for method takes '0' arguments"},
        {"kind of an argument", "GameApplication.Instance:ShareLink('x', '{}', nil)",
         "bad argument #2 to 'ShareLink' (number expected, got string)"},
        {"bool variable of another kind", "GameApplication.Instance.buildApp = 1",
         "bad argument #2 to 'buildApp' (boolean expected, got number)"},
        {"no constructor", "GameApplication.New()", "attempt to call field 'New' (a nil value)"},
        {"UnExtendLua without a bundle", "GameApplication.Instance:UnExtendLua({})",
         "game_data.bundle must be a string"},
        {"UnExtendLua with a number bundle", "GameApplication.Instance:UnExtendLua({ bundle = 5 })",
         "game_data.bundle must be a string"},
        {"UnExtendLua of a missing folder",
         "GameApplication.Instance:UnExtendLua({ bundle = 'games.none' })", "no folder"},
        {"SetAppInfo of bad data", "GameApplication.Instance:SetAppInfo('not base64 !')", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the script runs, so that balanced() below covers whatever the failed call
        // did to the stack.
        bind::StackGuard guard(lua().get());
        std::string error = runError(c.source);
        // runError gives an empty text when the script raises nothing, so this catches a wrong
        // call that went through.
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_TRUE(guard.balanced());
    }
}

TEST_F(GameApplicationBindingTest, VariablesReadAndWriteThroughTheComponent) {
    lua().doString(R"(
        local app = GameApplication.Instance
        app.StopMusic = 2
        app.GameInfo = 'info'
        app.printLog = true
        app.MusicValue = 33
        GameApplication.HideSdk = true
    )");
    EXPECT_EQ(app->StopMusic, 2);
    EXPECT_EQ(app->GameInfo, "info");
    EXPECT_TRUE(app->printLog);
    // Scripts see MusicValue as a plain variable, while in C++ it is read through a method.
    // Writing it also stores the number in the settings under "music", as the next check shows.
    EXPECT_EQ(app->MusicValue(), 33);
    EXPECT_EQ(settings->getInt("music"), 33);
    EXPECT_TRUE(GameApplication::HideSdk);
    // HideSdk is static and would outlive this test's shell, so it is set back here. The same
    // write lets the next line check the other direction, from C++ to the script.
    GameApplication::HideSdk = false;
    EXPECT_FALSE(eval<bool>("GameApplication.HideSdk"));
    EXPECT_TRUE(eval<bool>("GameApplication.Instance == GameApplication.Instance"));
    EXPECT_TRUE(eval<bool>("GameApplication.Instance.musicSource.volume > 0.3"));
    // The pattern keeps just the class name and the colon, so the rest of the text may vary.
    EXPECT_EQ(eval<std::string>("tostring(GameApplication.Instance):match('^GameApplication: ')"),
              "GameApplication: ");
    EXPECT_EQ(eval<int>("GameApplication.Instance:GetBatteryLevel()"), 100);
    EXPECT_EQ(eval<std::string>("GameApplication.Instance.gameObject.name"), "GameApplication");
    EXPECT_FALSE(eval<bool>("GameApplication.Instance.musicSource.isDestroyed"));
}

TEST_F(GameApplicationBindingTest, BothPlayMuiscFormsWork) {
    lua().doString("GameApplication.Instance:PlayMuisc('Music/a.ogg')");
    lua().doString("GameApplication.Instance:PlayMuisc('lobby', 'Music/a.ogg')");
    EXPECT_EQ(music->clip(), nullptr) << "no such asset: the clip is emptied";
}

TEST_F(GameApplicationBindingTest, VariablesOfADestroyedApplicationReadAsNil) {
    // A second application on an object of its own is destroyed here, so the fixture's app stays
    // in place.
    engine::GameObject &other = loop->scene().createGameObject("other");
    auto &second = other.addComponent<GameApplication>(GameApplication::Scene{settings});
    bind::pushBorrowed(lua().get(), &second);
    lua_setglobal(lua().get(), "kept");
    // The variable reads as true while the object lives, which ties the later error to the
    // destruction.
    EXPECT_TRUE(eval<bool>("kept.buildApp"));
    other.destroy();
    // destroy() only marks the object. The step ends the frame, and after it the script's
    // reference no longer reaches the component.
    loop->step();
    EXPECT_NE(runError("local b = kept.buildApp").find("attempt to index buildApp on a nil value"),
              std::string::npos);
}

// Modules are named by the bundle and the bare file name, even for files in subfolders. So
// ui/main.lua clears games.poker.main, while games.poker.ui.main keeps its value. The entry
// games.other lies outside the bundle and stays too.
TEST_F(GameApplicationBindingTest, UnExtendLuaReloadsEveryModuleOfTheBundleUnderItsName) {
    writeScript("games/poker/rules.lua", "return 'rules'");
    writeScript("games/poker/ui/main.lua", "return 'ui main'");
    lua().doString(R"(
        package.loaded['games.poker.rules'] = 'old'
        package.loaded['games.poker.main'] = 'old'
        package.loaded['games.poker.ui.main'] = 'kept'
        package.loaded['games.other'] = 'kept'
        GameApplication.Instance:UnExtendLua({ bundle = 'games.poker' })
    )");
    // A cleared entry makes the next require of that name load the module again instead of
    // returning the old value.
    EXPECT_TRUE(eval<bool>("package.loaded['games.poker.rules'] == nil"));
    EXPECT_TRUE(eval<bool>("package.loaded['games.poker.main'] == nil"));
    EXPECT_EQ(eval<std::string>("package.loaded['games.poker.ui.main']"), "kept");
    EXPECT_EQ(eval<std::string>("package.loaded['games.other']"), "kept");
}

} // namespace
