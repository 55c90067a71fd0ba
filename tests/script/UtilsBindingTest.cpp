// The script table "Game.Utils" driven from Lua, the prefab members with the UI objects the
// platform hands to scripts.
#include "MediaScriptFixture.h"
#include "social/PrefabPack.h"
#include "social/TimeZone.h"

#include "ui/GGraph.h"
#include "ui/GTextField.h"

namespace velmor {
namespace {

using bind::test::eval;
using bind::test::runError;
using UtilsBindingTest = test::MediaScriptFixture;

TEST_F(UtilsBindingTest, UtilsMembers) {
    {
        // In a POSIX zone string the sign is reversed: "CST-8" lies eight hours east of UTC, so
        // time 0 reads 08:00:00. The inner block limits the zone object to this one check.
        test::TimeZone east8("CST-8");
        EXPECT_EQ(eval<std::string>(lua, "Game.Utils.GetTime(0)"), "1970-01-01 08:00:00");
    }
    ASSERT_EQ(runError(lua, "Game.Utils.SaveLocalFile('binding-key', 'text 1')"), "");
    EXPECT_EQ(eval<std::string>(lua, "Game.Utils.LoadLocalFile('binding-key')"), "text 1");
    // A key that was never saved gives nil rather than an error, while a key that would climb out
    // of the folder is refused with one.
    EXPECT_TRUE(eval<bool>(lua, "Game.Utils.LoadLocalFile('binding-none') == nil"));
    std::string error = runError(lua, "Game.Utils.SaveLocalFile('../x', 'text')");
    EXPECT_NE(error.find("invalid local file key"), std::string::npos) << error;
    EXPECT_FALSE(eval<bool>(lua, "Game.Utils.IsGPSEnable()"));
    // No frame runs between the call and the checks, so the callback has already been called when
    // LocalAddress returns. With no position available it gets false and a zero latitude.
    ASSERT_EQ(
        runError(lua, "Game.Utils.LocalAddress(function(ok, lat, lon) where = {ok, lat, lon} end)"),
        "");
    EXPECT_FALSE(eval<bool>(lua, "where[1]"));
    EXPECT_EQ(eval<double>(lua, "where[2]"), 0);
}

// The UI toolkit's objects as the platform hands them to scripts: a graph node and a text field,
// both UI objects.
class UtilsPrefabBindingTest : public test::MediaScriptFixture {
protected:
    // The base class is registered before the two classes that name it, and all of them before any
    // object is pushed. Declaring the base is what lets a text field be accepted as a UI object by
    // Game.Utils. The graph member below is already set here, since members are initialised before
    // the constructor body.
    UtilsPrefabBindingTest() {
        lua_State *L = lua.get();
        bind::Class<ui::GObject>(L, "UI", "GObject");
        bind::Class<ui::GGraph>(L, "UI", "GGraph").base<ui::GObject>();
        bind::Class<ui::GTextField>(L, "UI", "GTextField").base<ui::GObject>();
        bind::Traits<std::shared_ptr<ui::GGraph>>::push(L, graph);
        lua_setglobal(L, "graph");
        bind::Traits<std::shared_ptr<ui::GTextField>>::push(L, ui::GTextField::create());
        lua_setglobal(L, "text");
        lua.doString("RM = velmor.loom.ResourcesManager; Utils = Game.Utils");
    }

    test::PrefabPack pack;
    // The same node the script knows as "graph", so tests can look at its native object directly
    // after a script call.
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
    harness.frames(1);
    EXPECT_NE(runError(lua, "return copy.name").find("attempt to index name on a nil value"),
              std::string::npos);
}

// These functions are called with a dot, so the first value in the parentheses is argument #1. An
// explicit nil still counts as an argument: CopyPrefab(nil) passes the count and fails on the
// kind, while CopyPrefab() fails on the count.
TEST_F(UtilsPrefabBindingTest, CopyPrefabArgumentErrors) {
    struct Case {
        const char *call, *error;
    };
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
    // One of the cases loads the Card template before failing, so this also shows that loading a
    // template puts nothing into the scene.
    EXPECT_EQ(harness.loop.scene().find("Card"), nullptr);
}

TEST_F(UtilsPrefabBindingTest, SetNativeObjectFromAScript) {
    ASSERT_EQ(runError(lua, "Utils.SetNativeObject(graph, 'ui/prefab/Card.prefab')"), "");
    engine::GameObject *shown = graph->nativeObject();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->name(), "Card");
    // Asking again for the prefab already shown keeps the existing object. The same pointer and
    // the unchanged object count rule out a second copy.
    ASSERT_EQ(runError(lua, "Utils.SetNativeObject(graph, 'ui/prefab/Card.prefab')"), "");
    EXPECT_EQ(graph->nativeObject(), shown);
    EXPECT_EQ(harness.loop.scene().objects().size(), 3u); // host, Card, Face: nothing more

    struct Case {
        const char *call, *error;
    };
    // The text field passes the binding's argument check because it is a UI object, and
    // SetNativeObject itself then refuses it, hence the different text. UI.GGraph is the class
    // table, not a node, so it is stopped at the argument check like the plain string.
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

    // A fresh node is used because "graph" already shows the Card. Only on an empty one does a
    // null native object prove that the failed lookup attached nothing.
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
