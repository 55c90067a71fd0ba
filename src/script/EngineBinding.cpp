// The small engine API under the global table Engine (docs/script-api.md): application, frame
// functions, time, log, stored settings, asset type values, audio clips and sources, textures
// and scene objects.
#include "script/Binding.h"

#include "app/GameApplication.h"
#include "engine/AudioClip.h"
#include "engine/AudioSource.h"
#include "engine/BundleObject.h"
#include "engine/Debug.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/Paths.h"
#include "engine/StoredSettings.h"
#include "engine/Texture.h"
#include "lua/LuaClient.h"

namespace velmor::script {
namespace {

// Tag types: classes that only carry static members.
struct ApplicationApi {};
struct FrameApi {};
struct TimeApi {};
struct DebugApi {};
struct SettingsApi {};
struct TypeApi {};

// With no frame loop current, scripts read the fields of a default-constructed FrameTime instead
// of getting an error, unlike settings() and client(), which raise. The result is returned by
// value, so nothing here holds on to the loop.
engine::FrameTime frameTime() {
    engine::FrameLoop *loop = engine::FrameLoop::current();
    return loop ? loop->time() : engine::FrameTime{};
}

// Looks the application up anew on each call, because scripts can replace
// GameApplication.Instance; a reference kept from an earlier call could belong to the previous
// application. While Instance is null this raises a ScriptError with a readable message rather
// than dereferencing null.
engine::StoredSettings &settings() {
    GameApplication *app = GameApplication::Instance;
    if (!app)
        throw bind::ScriptError("the stored settings are not available yet");
    return app->storedSettings();
}

// Turns a missing Lua client into a ScriptError, so that Engine.Frame.Add and Remove can use the
// reference without a null check of their own.
LuaClient &client() {
    LuaClient *c = LuaClient::Instance();
    if (!c)
        throw bind::ScriptError("no Lua client");
    return *c;
}

// Scene objects are owned by the scene, so scripts only borrow them: without a life token a
// script that keeps one past its destruction would reach freed memory.
static_assert(bind::HasLifeToken<engine::GameObject>);
static_assert(bind::HasLifeToken<engine::Component>);
static_assert(bind::HasLifeToken<engine::AudioSource>);

} // namespace
} // namespace velmor::script

using namespace velmor;
using namespace velmor::script;

// Registers the classes in an order that matters in one place: Component has to come before
// AudioSource, which names it as its base. Binding itself must not need a running program, since
// apiLines binds into a fresh state just to list the members. That is why frameTime(), settings()
// and client() are called only inside the lambdas, when a script uses the member, and not while
// the class is being registered.
VELMOR_BINDING(Engine) {
    bind::Class<ApplicationApi>(L, "Engine", "Application")
        .func("Quit", [] { engine::Application::Quit(); })
        .staticReadonly("persistentDataPath", [] { return engine::Paths::persistentDataPath(); })
        .staticReadonly("dataPath", [] { return engine::Paths::dataPath(); })
        .staticReadonly("builtinPath", [] { return engine::Paths::builtinPath(); });

    bind::Class<FrameApi>(L, "Engine", "Frame")
        .func("Add",
              [](bind::LuaFunction fn) {
                  // A dead function is refused here, inside the script's own call to Add, where
                  // the mistake is easy to find, and before client() is asked for anything.
                  if (!fn.isAlive())
                      throw bind::ScriptError("Engine.Frame.Add needs a function");
                  // What addFrameFunction returns goes back to the script, which needs it later:
                  // Remove identifies a frame function by its int id, not by the function itself.
                  return client().addFrameFunction(std::move(fn));
              })
        .func("Remove", [](int id) { return client().removeFrameFunction(id); });

    // Each read asks the frame loop again through frameTime(), so a script that wants one
    // consistent value for a longer calculation should keep it in a local.
    bind::Class<TimeApi>(L, "Engine", "Time")
        .staticReadonly("frameCount", [] { return frameTime().frameCount; })
        .staticReadonly("time", [] { return frameTime().time; })
        .staticReadonly("deltaTime", [] { return frameTime().deltaTime; })
        .staticReadonly("unscaledDeltaTime", [] { return frameTime().unscaledDeltaTime; });

    bind::Class<DebugApi>(L, "Engine", "Debug")
        .func("Log", [](const std::string &text) { engine::Debug::Log(text); })
        .func("LogWarning", [](const std::string &text) { engine::Debug::LogWarning(text); })
        .func("LogError", [](const std::string &text) { engine::Debug::LogError(text); });

    // The getters come in two forms, told apart by argument count. GetInt("k") leaves the fallback
    // to the store, while GetInt("k", 5) passes 5 as the fallback for that call. All members go
    // through settings(), so using any of them before the application exists raises an error. Save
    // is a separate call whose result is handed back to the script.
    bind::Class<SettingsApi>(L, "Engine", "Settings")
        .func(
            "GetInt", [](const std::string &k) { return settings().getInt(k); },
            [](const std::string &k, int d) { return settings().getInt(k, d); })
        .func(
            "GetFloat", [](const std::string &k) { return settings().getFloat(k); },
            [](const std::string &k, float d) { return settings().getFloat(k, d); })
        .func(
            "GetString", [](const std::string &k) { return settings().getString(k); },
            [](const std::string &k, const std::string &d) { return settings().getString(k, d); })
        .func("SetInt", [](const std::string &k, int v) { settings().setInt(k, v); })
        .func("SetFloat", [](const std::string &k, float v) { settings().setFloat(k, v); })
        .func("SetString",
              [](const std::string &k, const std::string &v) { settings().setString(k, v); })
        .func("HasKey", [](const std::string &k) { return settings().hasKey(k); })
        .func("DeleteKey", [](const std::string &k) { settings().deleteKey(k); })
        .func("Save", [] { return settings().save(); });

    // These are the values of the same AssetType enumeration that ResourcesManager takes for its
    // untyped loads. A new enumerator stays invisible to scripts under this table until it gets a
    // line here.
    bind::Class<TypeApi>(L, "Engine", "Type")
        .constant("Object", engine::AssetType::Object)
        .constant("AudioClip", engine::AssetType::AudioClip)
        .constant("Texture", engine::AssetType::Texture)
        .constant("TextAsset", engine::AssetType::TextAsset)
        .constant("GameObject", engine::AssetType::GameObject);

    // No constructor and no setter is registered, so through this class a script can only inspect
    // a clip it was given. The clip is passed around as a shared_ptr, in contrast to the borrowed
    // scene objects below.
    bind::Class<engine::AudioClip>(L, "Engine", "AudioClip")
        .readonly("name", [](const engine::AudioClip &c) { return c.name(); })
        .readonly("samples", &engine::AudioClip::samples)
        .readonly("channels", &engine::AudioClip::channels)
        .readonly("frequency", &engine::AudioClip::frequency)
        .readonly("length", &engine::AudioClip::length);

    // A script may still hold the object after calling Destroy, or after the engine destroyed it;
    // the life token asserted above is what lets such a reference be recognised.
    bind::Class<engine::GameObject>(L, "Engine", "GameObject")
        .readonly("name", [](const engine::GameObject &o) { return o.name(); })
        .method("Destroy", &engine::GameObject::destroy);

    // Members every scene component answers to (the application component, audio sources).
    bind::Class<engine::Component>(L, "Engine", "Component")
        .readonly("gameObject", [](const engine::Component &c) { return &c.gameObject(); })
        .readonly("isDestroyed", &engine::Component::isDestroyed)
        .method("Destroy", &engine::Component::destroy);

    // gameObject, isDestroyed and Destroy come from the Component base and are not repeated here.
    // Sources are borrowed like other scene objects, but the clips handed to them are shared.
    bind::Class<engine::AudioSource>(L, "Engine", "AudioSource")
        .base<engine::Component>()
        .method("Play", &engine::AudioSource::play)
        .method("Pause", &engine::AudioSource::pause)
        .method("UnPause", &engine::AudioSource::unPause)
        .method("Stop", &engine::AudioSource::stop)
        .method(
            "PlayOneShot",
            [](engine::AudioSource &s, std::shared_ptr<engine::AudioClip> clip) {
                // Without a scale the engine's own default applies. The pointer is moved on, so
                // the share made for this call goes to the source instead of being copied once
                // more.
                s.playOneShot(std::move(clip));
            },
            [](engine::AudioSource &s, std::shared_ptr<engine::AudioClip> clip, float scale) {
                // The scale is passed on as given: PlayOneShot(clip, 0.5) calls playOneShot with
                // 0.5, and no range is enforced at this level.
                s.playOneShot(std::move(clip), scale);
            })
        .readonly("isPlaying", &engine::AudioSource::isPlaying)
        .property(
            "clip", [](const engine::AudioSource &s) { return s.clip(); },
            [](engine::AudioSource &s, std::shared_ptr<engine::AudioClip> c) {
                // The setter takes a shared_ptr, matching the clips that PlayOneShot accepts. An
                // empty pointer is not filtered here and reaches setClip unchanged.
                s.setClip(std::move(c));
            })
        .property("volume", &engine::AudioSource::volume, &engine::AudioSource::setVolume)
        .property("loop", &engine::AudioSource::isLooping, &engine::AudioSource::setLooping)
        .property("mute", &engine::AudioSource::isMuted, &engine::AudioSource::setMute);

    // Size is read-only, while name is bound directly to the field, so an assignment from a script
    // changes the texture object itself and is seen by other holders of the same texture.
    bind::Class<engine::Texture>(L, "Engine", "Texture")
        .readonly("width", &engine::Texture::width)
        .readonly("height", &engine::Texture::height)
        .var("name", &engine::Texture::name);
}
