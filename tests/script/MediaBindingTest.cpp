// The script tables "Voice", "TakeScreenShot", "QRCodePicture" and "Game.Utils" driven from Lua.
#include "bind/LuaTestUtil.h"
#include "devserver/VoiceServer.h"
#include "social/MediaHarness.h"
#include "social/PrefabPack.h"
#include "social/TimeZone.h"

#include "bind/Bind.h"
#include "engine/Clock.h"
#include "engine/Microphone.h"
#include "social/Voice.h"
#include "ui/GGraph.h"
#include "ui/GTextField.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velmor::script {
void bindEngine(lua_State *L);
void bindVoice(lua_State *L);
void bindTakeScreenShot(lua_State *L);
void bindQRCodePicture(lua_State *L);
void bindResourcesManager(lua_State *L);
void bindUtils(lua_State *L);
} // namespace velmor::script

namespace velmor {
namespace {

namespace fs = std::filesystem;
using bind::test::eval;
using bind::test::runError;

// Holds what the media tests share. The constructor binds every table into one Lua state, and a
// test then runs Lua source against it and looks at the result from Lua or from C++. Text passed
// to the error reporter is just collected in scriptErrors and fails nothing by itself, so a test
// that cares must check the vector.
class MediaBindingTest : public ::testing::Test {
protected:
    MediaBindingTest() {
        lua_State *L = lua.get();
        script::bindEngine(L);
        script::bindVoice(L);
        script::bindTakeScreenShot(L);
        script::bindQRCodePicture(L);
        script::bindResourcesManager(L);
        script::bindUtils(L);
        lua.core().setErrorReporter(
            [this](const std::string &text) { scriptErrors.push_back(text); });
    }
    // A destructor's body runs before the members go, so Voice is called while the harness and the
    // Lua state still exist.
    ~MediaBindingTest() override { Voice::CrealRecord(); }

    // Before the harness: its downloader closes the kept-alive connections before the server stops.
    devserver::VoiceServer server;
    test::MediaHarness harness;
    // Declared after the harness, so the state and the script callbacks it holds are destroyed
    // while the harness is still there.
    bind::LuaState lua;
    std::vector<std::string> scriptErrors;
};

TEST_F(MediaBindingTest, VoiceMembers) {
    EXPECT_EQ(eval<int>(lua, "Voice.SamplingRate"), 8000);
    // Voice's addresses are static C++ fields. One is checked from C++ and the other read back
    // from Lua, which covers both directions of the binding.
    EXPECT_EQ(
        runError(lua, "Voice.VoiceUpload = 'http://up'; Voice.VoiceDownload = 'http://down/'"), "");
    EXPECT_EQ(Voice::VoiceUpload, "http://up");
    EXPECT_EQ(eval<std::string>(lua, "Voice.VoiceDownload"), "http://down/");
    // No microphone: nothing recorded, the callback never runs.
    EXPECT_FALSE(eval<bool>(lua, "Voice.EndRecord('d', 'u', function() called = true end)"));
    // With no microphone set, starting a recording and calling CrealRecord must still return
    // without a script error.
    EXPECT_EQ(runError(lua, "Voice.BeginRecord(); Voice.CrealRecord()"), "");
}

TEST_F(MediaBindingTest, RecordingReachesTheScriptAndPlaysFromTheCache) {
    server.start(0);
    // Time moves on this clock when the test advances it, so the recorded length is exact and no
    // real waiting is needed.
    auto clock = std::make_shared<engine::ManualClock>();
    // 16000 samples at 8000 a second make two seconds of sound, more than the 1.5 seconds recorded
    // below, so the source does not run out.
    engine::CaptureMicrophone microphone(
        clock, std::make_unique<engine::BufferSource>(std::vector<float>(16000, 0.25f), 8000));
    harness.social().microphone = &microphone;
    Voice::VoiceUpload = server.uploadUrl();

    ASSERT_EQ(runError(lua, "Voice.BeginRecord()"), "");
    clock->advance(1.5);
    // True means that a recording existed. The name comes later, through the callback, which
    // stores it in the global sent for the checks that follow.
    ASSERT_TRUE(eval<bool>(lua, "Voice.EndRecord('desk9', '77', function(name) sent = name end)"));
    // The upload needs frames to finish, so the test pumps the loop until the callback has set
    // sent.
    ASSERT_TRUE(harness.pumpUntil([&] { return eval<bool>(lua, "sent ~= nil"); }));
    // The name ends with the first two arguments of EndRecord joined together: 'desk9' and '77'
    // give "desk977".
    EXPECT_TRUE(eval<std::string>(lua, "sent").ends_with("desk977"));
    // The callback was released after its one call.
    EXPECT_GE(lua.collectReleased(), 1);

    // No frame is pumped between this call and the reads of got, so the callback must run before
    // DownLoad returns. A clip that had to be fetched first would not be there yet.
    ASSERT_EQ(runError(lua, "Voice.DownLoad(sent, function(clip) got = clip end)"), "");
    // 1.5 seconds at 8000 samples a second give 12000.
    EXPECT_EQ(eval<int>(lua, "got.samples"), 12000);
    EXPECT_EQ(eval<int>(lua, "got.frequency"), 8000);
    EXPECT_TRUE(eval<bool>(lua, "got.name == sent"));
    // The microphone is a local of this test, and the fixture's destructor calls into Voice after
    // it is gone, so the pointer is taken back first.
    harness.social().microphone = nullptr;
}

TEST_F(MediaBindingTest, QRCodePictureForms) {
    EXPECT_EQ(eval<int>(lua, "QRCodePicture.GenerateQRcode('hello', 64, 64).width"), 64);
    std::string error = runError(lua, "QRCodePicture.GenerateQRcode('', 64, 64)");
    EXPECT_NE(error.find("Found empty contents"), std::string::npos) << error;
    // Without the callback the arguments fit no form of Take, so the call is refused before the
    // uid matters.
    error = runError(lua, "QRCodePicture.Take('http://x', 'n', '1')");
    EXPECT_NE(error.find("invalid arguments to method: QRCodePicture.Take"), std::string::npos)
        << error;
    // Here the argument list is complete, so the call gets past the choice of form and fails on
    // the value of the uid.
    error = runError(lua, "QRCodePicture.Take('http://x', 'n', '../1', function() end)");
    EXPECT_NE(error.find("invalid uid"), std::string::npos) << error;

    // The 40 by 40 code placed at 10, 10 reaches to 50, well inside the 120 by 120 base.
    ASSERT_EQ(runError(lua, R"(
        local base = QRCodePicture.GenerateQRcode('base', 120, 120)
        local code = QRCodePicture.GenerateQRcode('top', 40, 40)
        QRCodePicture.CombanitePicture(base, code, 10, 10, 'binding_share.jpg')
    )"),
              "");
    // One call leaves two files: the picture under the given name, and a second one with "_thumb"
    // put before the extension.
    EXPECT_TRUE(fs::exists(test::MediaFiles::dir() / "binding_share.jpg"));
    EXPECT_TRUE(fs::exists(test::MediaFiles::dir() / "binding_share_thumb.jpg"));
}

TEST_F(MediaBindingTest, UtilsMembers) {
    {
        // POSIX zone strings count westwards, so "CST-8" is eight hours ahead of UTC and time 0
        // reads as 08:00. The inner block ends the zone object's life before the other checks run.
        test::TimeZone east8("CST-8");
        EXPECT_EQ(eval<std::string>(lua, "Game.Utils.GetTime(0)"), "1970-01-01 08:00:00");
    }
    ASSERT_EQ(runError(lua, "Game.Utils.SaveLocalFile('binding-key', 'text 1')"), "");
    EXPECT_EQ(eval<std::string>(lua, "Game.Utils.LoadLocalFile('binding-key')"), "text 1");
    // An unknown key gives nil and not an error, whereas a key with a path step in it, as below,
    // raises one.
    EXPECT_TRUE(eval<bool>(lua, "Game.Utils.LoadLocalFile('binding-none') == nil"));
    std::string error = runError(lua, "Game.Utils.SaveLocalFile('../x', 'text')");
    EXPECT_NE(error.find("invalid local file key"), std::string::npos) << error;
    EXPECT_FALSE(eval<bool>(lua, "Game.Utils.IsGPSEnable()"));
    // The callback has to run inside the call, since where is read without pumping a frame. With
    // GPS off it still runs, reporting false and a zero latitude.
    ASSERT_EQ(
        runError(lua, "Game.Utils.LocalAddress(function(ok, lat, lon) where = {ok, lat, lon} end)"),
        "");
    EXPECT_FALSE(eval<bool>(lua, "where[1]"));
    EXPECT_EQ(eval<double>(lua, "where[2]"), 0);
}

TEST_F(MediaBindingTest, ScreenshotCallbackRuns) {
    harness.loop.screen().setSize(64, 36);
    ASSERT_EQ(runError(lua, "TakeScreenShot.Take(function() shot = true end)"), "");
    // The callback must wait for a frame and not run inside Take. Comparing with true turns the
    // unset global, which is nil, into a plain false that eval can read as a bool.
    EXPECT_FALSE(eval<bool>(lua, "shot == true"));
    harness.frames(1);
    EXPECT_TRUE(eval<bool>(lua, "shot == true"));
    // An error inside the callback would be reported here, not returned by the runError above.
    EXPECT_TRUE(scriptErrors.empty());
}

// The UI toolkit's objects as the platform hands them to scripts: a graph node and a text field,
// both UI objects.
class UtilsPrefabBindingTest : public MediaBindingTest {
protected:
    // Runs after the base constructor, so Game.Utils and the resource table are already bound. The
    // graph member is initialised before this body too, which lets it be pushed here.
    UtilsPrefabBindingTest() {
        lua_State *L = lua.get();
        bind::Class<ui::GObject>(L, "UI", "GObject");
        bind::Class<ui::GGraph>(L, "UI", "GGraph").base<ui::GObject>();
        bind::Class<ui::GTextField>(L, "UI", "GTextField").base<ui::GObject>();
        // The graph is shared between the script and the fixture, so tests can inspect from C++
        // what a script did to it. The text field below is handed to Lua alone.
        bind::Traits<std::shared_ptr<ui::GGraph>>::push(L, graph);
        lua_setglobal(L, "graph");
        bind::Traits<std::shared_ptr<ui::GTextField>>::push(L, ui::GTextField::create());
        lua_setglobal(L, "text");
        // RM and Utils are globals on purpose: a Lua local would end with this chunk and be
        // unknown to later ones.
        lua.doString("RM = velmor.loom.ResourcesManager; Utils = Game.Utils");
    }

    test::PrefabPack pack;
    std::shared_ptr<ui::GGraph> graph = ui::GGraph::create();
};

TEST_F(UtilsPrefabBindingTest, CopyPrefabOfALoadedTemplate) {
    ASSERT_EQ(runError(lua, R"(
        prefab = RM.LoadObject('ui/prefab/Card.prefab', Engine.Type.GameObject)
        copy = Utils.CopyPrefab(prefab)
    )"),
              "");
    EXPECT_EQ(eval<std::string>(lua, "prefab.name"), "Card");
    EXPECT_EQ(eval<std::string>(lua, "copy.name"), "Card");
    engine::GameObject *copy = harness.loop.scene().find("Card");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->localScale, (engine::Vector3{100, 100, 100}));
    // Each call makes a copy of its own.
    EXPECT_TRUE(eval<bool>(lua, "copy ~= Utils.CopyPrefab(prefab)"));

    // Destroyed and freed by the scene: the script's reference reads as gone.
    ASSERT_EQ(runError(lua, "copy:Destroy()"), "");
    // The scene frees the object during this frame, so the raw pointer copy taken above must not
    // be used from here on.
    harness.frames(1);
    EXPECT_NE(runError(lua, "return copy.name").find("attempt to index name on a nil value"),
              std::string::npos);
}

TEST_F(UtilsPrefabBindingTest, CopyPrefabArgumentErrors) {
    struct Case {
        const char *call, *error;
    };
    // The argument count is judged first: a proper prefab followed by an extra 1 fails on the
    // count. With one argument the type decides, and a string, a bound object of another class and
    // nil are all reported as argument #1.
    for (const Case &c : std::initializer_list<Case>{
             {"Utils.CopyPrefab()", "no overload for method takes '0' arguments"},
             {"Utils.CopyPrefab(RM.LoadObject('ui/prefab/Card.prefab', Engine.Type.GameObject), 1)",
              "no overload for method takes '2' arguments"},
             {"Utils.CopyPrefab('ui/prefab/Card.prefab')", "bad argument #1 to 'CopyPrefab'"},
             {"Utils.CopyPrefab(graph)", "bad argument #1 to 'CopyPrefab'"},
             {"Utils.CopyPrefab(nil)", "bad argument #1 to 'CopyPrefab'"},
         }) {
        SCOPED_TRACE(c.call);
        std::string error = runError(lua, c.call);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // The second case really loads the template, yet no Card is in the scene, so loading alone
    // puts nothing there and no failed call left a copy behind.
    EXPECT_EQ(harness.loop.scene().find("Card"), nullptr);
}

TEST_F(UtilsPrefabBindingTest, SetNativeObjectFromAScript) {
    ASSERT_EQ(runError(lua, "Utils.SetNativeObject(graph, 'ui/prefab/Card.prefab')"), "");
    engine::GameObject *shown = graph->nativeObject();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->name(), "Card");
    // Setting the same path again must keep the object already shown, hence the pointer
    // comparison. The object count then proves that no second copy was made.
    ASSERT_EQ(runError(lua, "Utils.SetNativeObject(graph, 'ui/prefab/Card.prefab')"), "");
    EXPECT_EQ(graph->nativeObject(), shown);
    EXPECT_EQ(harness.loop.scene().objects().size(), 3u); // host, Card, Face: nothing more

    struct Case {
        const char *call, *error;
    };
    // The text field is a UI object, so it passes the argument check and fails later for not being
    // a graph. UI.GGraph is the class table and not an instance, so it fails as argument #1.
    for (const Case &c : std::initializer_list<Case>{
             {"Utils.SetNativeObject(graph)", "no overload for method takes '1' arguments"},
             {"Utils.SetNativeObject('graph', 'ui/prefab/Card.prefab')",
              "bad argument #1 to 'SetNativeObject'"},
             {"Utils.SetNativeObject(text, 'ui/prefab/Card.prefab')", "is not a graph node"},
             {"Utils.SetNativeObject(UI.GGraph, 'ui/prefab/Card.prefab')",
              "bad argument #1 to 'SetNativeObject'"},
         }) {
        SCOPED_TRACE(c.call);
        std::string error = runError(lua, c.call);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }

    // A fresh graph is needed because the shared one already shows Card. After the failed load its
    // native object must still be null.
    auto empty = ui::GGraph::create();
    bind::Traits<std::shared_ptr<ui::GGraph>>::push(lua.get(), empty);
    lua_setglobal(lua.get(), "empty");
    std::string error = runError(lua, "Utils.SetNativeObject(empty, 'ui/prefab/None.prefab')");
    EXPECT_NE(error.find("no object template at \"ui/prefab/None.prefab\""), std::string::npos)
        << error;
    EXPECT_EQ(empty->nativeObject(), nullptr);
}

} // namespace
} // namespace velmor
