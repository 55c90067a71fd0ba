/*
 * Runs short Lua chunks against the shell's script API and checks both sides of the bridge. Values
 * come back through eval, error texts through runError, and the C++ application, settings, log and
 * scene are then read directly. The fixture starts the application before each of its tests, so a
 * chunk can use GameApplication.Instance straight away. The two tests at the end need no running
 * shell: they compare the list from script::names with an expected order and with the binding
 * sources on disk.
 */
#include "engine/BundleObject.h"
#include "lua/ShellFixture.h"

using namespace velmor;
using velmor::test::ShellFixture;

namespace {

class ScriptInterfaceTest : public ShellFixture {
protected:
    // Main.lua is written before StartGame, so the application has an empty Main to start on and
    // the tests see only what their own chunks do.
    void SetUp() override {
        ShellFixture::SetUp();
        writeScript("Main.lua", "function Main() end");
        createApp().StartGame();
        app->buildApp = false; // keeps sharing and sign-in away from the bridge
    }
};

TEST_F(ScriptInterfaceTest, WrongCallsRaiseTheirTexts) {
    struct Case {
        const char *name;
        const char *source;
        const char *message;
    };
    // A colon call passes the object as the first argument, and the expected numbers include it.
    // RestartGame(1) therefore counts as 2 arguments, GetRoomID called with a dot counts as 0, and
    // the 'x' given to ShareLink is argument #2. In an assignment the object is #1 and the new
    // value #2.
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
        // Taken before the failing call, so balanced() afterwards shows that the error path left
        // nothing behind on the Lua stack. A binding that raised with leftovers would show up here
        // even with the right text.
        bind::StackGuard guard(lua().get());
        std::string error = runError(c.source);
        EXPECT_FALSE(error.empty());
        // The expected text only has to occur somewhere in the error, so a source position or a
        // traceback around it does not matter.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_TRUE(guard.balanced());
    }
}

TEST_F(ScriptInterfaceTest, VariablesReadAndWriteThroughTheComponent) {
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
    EXPECT_EQ(app->MusicValue(), 33);
    // Writing MusicValue from a script also reaches the stored settings: the same 33 is read back
    // under "music".
    EXPECT_EQ(settings->getInt("music"), 33);
    EXPECT_TRUE(GameApplication::HideSdk);
    // HideSdk is static and outlives the fixture, so it is put back for later tests. Reading it
    // again from Lua also shows that scripts see the current C++ value, not one kept from their
    // own write.
    GameApplication::HideSdk = false;
    EXPECT_FALSE(eval<bool>("GameApplication.HideSdk"));
    EXPECT_TRUE(eval<bool>("GameApplication.Instance == GameApplication.Instance"));
    EXPECT_TRUE(eval<bool>("GameApplication.Instance.musicSource.volume > 0.3"));
    // The pattern is anchored and returns just the prefix, so whatever follows the class name is
    // not compared.
    EXPECT_EQ(eval<std::string>("tostring(GameApplication.Instance):match('^GameApplication: ')"),
              "GameApplication: ");
    EXPECT_EQ(eval<int>("GameApplication.Instance:GetBatteryLevel()"), 100);
    EXPECT_EQ(eval<std::string>("GameApplication.Instance.gameObject.name"), "GameApplication");
    EXPECT_FALSE(eval<bool>("GameApplication.Instance.musicSource.isDestroyed"));
}

// With the object counted, the two forms take two and three arguments. The call with 'a', 'b', 'c'
// in the table of wrong calls makes four and fits neither.
TEST_F(ScriptInterfaceTest, BothPlayMuiscFormsWork) {
    lua().doString("GameApplication.Instance:PlayMuisc('Music/a.ogg')");
    lua().doString("GameApplication.Instance:PlayMuisc('lobby', 'Music/a.ogg')");
    EXPECT_EQ(music->clip(), nullptr) << "no such asset: the clip is emptied";
}

TEST_F(ScriptInterfaceTest, VariablesOfADestroyedApplicationReadAsNil) {
    // A second application on its own object can be destroyed while the fixture's one stays alive.
    // Lua gets a borrowed reference, so the global "kept" does not keep the component alive.
    engine::GameObject &other = loop->scene().createGameObject("other");
    auto &second = other.addComponent<GameApplication>(GameApplication::Scene{settings});
    bind::pushBorrowed(lua().get(), &second);
    lua_setglobal(lua().get(), "kept");
    EXPECT_TRUE(eval<bool>("kept.buildApp"));
    other.destroy();
    // The step lets the scene carry out the destroy. After it the script still holds its
    // reference, but reading a variable through it raises the nil error instead of touching the
    // dead component.
    loop->step();
    EXPECT_NE(runError("local b = kept.buildApp").find("attempt to index buildApp on a nil value"),
              std::string::npos);
}

// A module's name is the bundle plus the bare file name, with subfolders left out. So
// games/poker/ui/main.lua clears 'games.poker.main', while 'games.poker.ui.main' stays, as does
// 'games.other' outside the bundle. Cleared means nil in package.loaded, which makes the next
// require load the file again.
TEST_F(ScriptInterfaceTest, UnExtendLuaReloadsEveryModuleOfTheBundleUnderItsName) {
    writeScript("games/poker/rules.lua", "return 'rules'");
    writeScript("games/poker/ui/main.lua", "return 'ui main'");
    // The entries are planted as plain strings, so no module has to be loaded first and a
    // surviving entry is easy to tell from a cleared one.
    lua().doString(R"(
        package.loaded['games.poker.rules'] = 'old'
        package.loaded['games.poker.main'] = 'old'
        package.loaded['games.poker.ui.main'] = 'kept'
        package.loaded['games.other'] = 'kept'
        GameApplication.Instance:UnExtendLua({ bundle = 'games.poker' })
    )");
    EXPECT_TRUE(eval<bool>("package.loaded['games.poker.rules'] == nil"));
    EXPECT_TRUE(eval<bool>("package.loaded['games.poker.main'] == nil"));
    EXPECT_EQ(eval<std::string>("package.loaded['games.poker.ui.main']"), "kept");
    EXPECT_EQ(eval<std::string>("package.loaded['games.other']"), "kept");
}

TEST_F(ScriptInterfaceTest, EngineApiForScripts) {
    EXPECT_EQ(eval<std::string>("Engine.Application.persistentDataPath"), root.string());
    EXPECT_NE(runError("Engine.Application.dataPath = 'x'").find("dataPath is read only"),
              std::string::npos);
    EXPECT_EQ(eval<int>("Engine.Type.AudioClip"), static_cast<int>(engine::AssetType::AudioClip));
    lua().doString("Engine.Debug.LogWarning('careful'); Engine.Debug.LogError('broken')");
    EXPECT_EQ(lines(engine::LogType::Warning).back(), "careful");
    EXPECT_EQ(lines(engine::LogType::Error).back(), "broken");
    // Scripts and C++ share one settings store, so the value is visible through the fixture's
    // pointer.
    lua().doString("Engine.Settings.SetString('who', 'me'); Engine.Settings.Save()");
    EXPECT_EQ(settings->getString("who"), "me");
    EXPECT_EQ(eval<std::string>("Engine.Settings.GetString('absent', 'dflt')"), "dflt");
    EXPECT_NE(runError("Engine.Frame.Add(nil)").find("needs a function"), std::string::npos);
    // Left to the end because it stops the loop; the request is checked after one more step.
    lua().doString("Engine.Application.Quit()");
    loop->step();
    EXPECT_TRUE(loop->hasQuit());
}

} // namespace

namespace {

TEST_F(ScriptInterfaceTest, ANewAnimationCurveRisesStraightFromZeroToOne) {
    lua().doString("curve = ZebAnimationCurve.New().animationCurve");
    EXPECT_EQ(eval<int>("curve.length"), 2);
    // On a straight line from (0, 0) to (1, 1) the value equals the time, so t serves as both
    // input and expected result.
    for (double t : {0.0, 0.25, 0.5, 1.0}) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(eval<double>("curve:Evaluate(" + std::to_string(t) + ")"), t, 1e-6);
    }
    // Outside its keys the curve holds the nearest end value: time 2 gives 1 and time -1 gives 0.
    EXPECT_NEAR(eval<double>("curve:Evaluate(2)"), 1.0, 1e-6);
    EXPECT_NEAR(eval<double>("curve:Evaluate(-1)"), 0.0, 1e-6);
    // A single key at time 0 with value 3 makes a constant curve, so 0.5 gives 3, where the
    // default curve would give 0.5.
    lua().doString(R"(
        asset = ZebAnimationCurve.New()
        local flat = Engine.AnimationCurve.New()
        flat:AddKey(0, 3)
        asset.animationCurve = flat
    )");
    EXPECT_NEAR(eval<double>("asset.animationCurve:Evaluate(0.5)"), 3.0, 1e-6);
    EXPECT_NE(runError("ZebAnimationCurve.New(1)")
                  .find("invalid arguments to ctor method: ZebAnimationCurve.New"),
              std::string::npos);
    EXPECT_TRUE(eval<bool>("ZebAnimationCurve.New() ~= ZebAnimationCurve.New()"));
}

} // namespace

#include "script/Binding.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

TEST(BindingListTest, EngineBindingsComeFirstThenTheShellClassesInTheirOrder) {
    int count = 0;
    const char *const *names = script::names(&count);
    std::vector<std::string> list(names, names + count);
    ASSERT_FALSE(list.empty());
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(list.front().rfind("Engine", 0), 0u);
    // Gives the index of a name, or the size of the list when it is absent. The ASSERT_LT below
    // relies on that for the earlier name of each pair.
    auto at = [&](const char *name) {
        return std::find(list.begin(), list.end(), name) - list.begin();
    };
    const char *order[] = {"ZebAnimationCurve", "GameApplication", "Version"};
    for (int i = 0; i + 1 < 3; ++i) {
        SCOPED_TRACE(order[i]);
        ASSERT_LT(at(order[i]), count);
        EXPECT_LT(at(order[i]), at(order[i + 1]));
    }
}

// Multisets keep duplicates, so a name bound twice differs from its single source file, just as a
// forgotten or surplus binding does.
TEST(BindingListTest, EveryBindingSourceIsBoundExactlyOnce) {
    int count = 0;
    const char *const *names = script::names(&count);
    std::multiset<std::string> bound(names, names + count);
    std::multiset<std::string> sources;
    const std::string suffix = "Binding.cpp";
    for (const auto &entry :
         std::filesystem::directory_iterator(std::string(VELMOR_SOURCE_DIR) + "/src/script")) {
        std::string file = entry.path().filename().string();
        // The name must be longer than the suffix, so a bare "Binding.cpp" is not counted.
        // "VersionBinding.cpp" has 18 characters, loses the last 11 and gives "Version".
        if (file.size() > suffix.size() && file.ends_with(suffix))
            sources.insert(file.substr(0, file.size() - suffix.size()));
    }
    ASSERT_FALSE(sources.empty());
    EXPECT_EQ(bound, sources);
    // The array carries a null after its last name, so callers may also walk it without the count.
    EXPECT_EQ(names[count], nullptr);
}

} // namespace
