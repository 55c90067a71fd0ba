// The "Engine" tables in the started shell. Scene objects kept by a script past their destruction
// read as destroyed objects: every member raises a clean script error instead of reaching freed
// memory (the ASan build proves the latter).
#include "StartedShellFixture.h"
#include "engine/BundleObject.h"

#include <string>

using namespace velmor;

namespace {

class EngineBindingTest : public velmor::test::StartedShellFixture {
protected:
    // A scene object of its own with one audio source, kept by the script as `source` (an
    // Engine.AudioSource), `component` (the same source as an Engine.Component) and `speaker`
    // (its object, reached through the component).
    engine::AudioSource &keepSpeaker() {
        engine::GameObject &object = loop->scene().createGameObject("speaker");
        auto &source = object.addComponent<engine::AudioSource>();
        lua_State *L = lua().get();
        bind::pushBorrowed(L, &source);
        lua_setglobal(L, "source");
        bind::pushBorrowed(L, static_cast<engine::Component *>(&source));
        lua_setglobal(L, "component");
        lua().doString("speaker = component.gameObject");
        return source;
    }
};

TEST_F(EngineBindingTest, ObjectsDestroyedByTheScriptRaiseCleanErrors) {
    engine::AudioSource &source = keepSpeaker();
    lua().doString("source.volume = 0.25; source.loop = true");
    EXPECT_FLOAT_EQ(source.volume(), 0.25f);
    EXPECT_EQ(eval<std::string>("speaker.name"), "speaker");

    // Marked only: usable until the end of the frame.
    lua().doString("speaker:Destroy()");
    EXPECT_TRUE(eval<bool>("source.isDestroyed and component.isDestroyed"));
    EXPECT_EQ(eval<std::string>("speaker.name"), "speaker");
    loop->step();
    EXPECT_EQ(loop->scene().find("speaker"), nullptr);

    struct Case {
        const char *source;
        const char *message;
    };
    const Case cases[] = {
        {"local v = source.volume", "attempt to index volume on a nil value"},
        {"source.volume = 1", "attempt to index volume on a nil value"},
        // A method takes the object as its first argument: the error says it is gone.
        {"source:Play()", "bad argument #1 to 'Play' (the Engine.AudioSource was destroyed)"},
        {"source:Stop()", "bad argument #1 to 'Stop' (the Engine.AudioSource was destroyed)"},
        {"source:PlayOneShot(nil)",
         "invalid arguments to method: Engine.AudioSource.PlayOneShot (the Engine.AudioSource was "
         "destroyed)"},
        {"local d = source.isDestroyed", "attempt to index isDestroyed on a nil value"},
        {"local o = source.gameObject", "attempt to index gameObject on a nil value"},
        {"local d = component.isDestroyed", "attempt to index isDestroyed on a nil value"},
        {"component:Destroy()",
         "bad argument #1 to 'Destroy' (the Engine.Component was destroyed)"},
        {"local n = speaker.name", "attempt to index name on a nil value"},
        {"speaker:Destroy()", "bad argument #1 to 'Destroy' (the Engine.GameObject was destroyed)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        std::string error = runError(c.source);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    EXPECT_EQ(eval<std::string>("tostring(source)"), "Engine.AudioSource: null");
    EXPECT_EQ(eval<std::string>("tostring(speaker)"), "Engine.GameObject: null");
}

TEST_F(EngineBindingTest, AComponentDestroyedAloneLeavesItsObjectUsable) {
    keepSpeaker();
    lua().doString("source:Destroy()");
    loop->step();
    EXPECT_NE(runError("source:Play()")
                  .find("bad argument #1 to 'Play' (the Engine.AudioSource was destroyed)"),
              std::string::npos);
    EXPECT_EQ(eval<std::string>("speaker.name"), "speaker");
    // A new source, perhaps at the freed address, is a new object to the script.
    auto &fresh = loop->scene().find("speaker")->addComponent<engine::AudioSource>();
    bind::pushBorrowed(lua().get(), &fresh);
    lua_setglobal(lua().get(), "fresh");
    EXPECT_FALSE(eval<bool>("fresh.isDestroyed"));
    EXPECT_FALSE(eval<bool>("rawequal(fresh, source)"));
    EXPECT_NE(runError("local v = source.volume").find("attempt to index volume on a nil value"),
              std::string::npos);
}

TEST_F(EngineBindingTest, EngineApiForScripts) {
    EXPECT_EQ(eval<std::string>("Engine.Application.persistentDataPath"), root.string());
    EXPECT_NE(runError("Engine.Application.dataPath = 'x'").find("dataPath is read only"),
              std::string::npos);
    EXPECT_EQ(eval<int>("Engine.Type.AudioClip"), static_cast<int>(engine::AssetType::AudioClip));
    lua().doString("Engine.Debug.LogWarning('careful'); Engine.Debug.LogError('broken')");
    EXPECT_EQ(lines(engine::LogType::Warning).back(), "careful");
    EXPECT_EQ(lines(engine::LogType::Error).back(), "broken");
    lua().doString("Engine.Settings.SetString('who', 'me'); Engine.Settings.Save()");
    EXPECT_EQ(settings->getString("who"), "me");
    EXPECT_EQ(eval<std::string>("Engine.Settings.GetString('absent', 'dflt')"), "dflt");
    EXPECT_NE(runError("Engine.Frame.Add(nil)").find("needs a function"), std::string::npos);
    lua().doString("Engine.Application.Quit()");
    loop->step();
    EXPECT_TRUE(loop->hasQuit());
}

} // namespace
