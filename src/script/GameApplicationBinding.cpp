/*
 * Gives scripts the application component as the class GameApplication, outside any module table.
 * It builds on Engine.Component, so the Engine binding has to run first. Most members map straight
 * to the C++ ones; lambdas appear where overloads must be told apart or where more than one thing
 * has to happen. Reads of the two audio sources pass through a check that raises an error once the
 * source has been destroyed, and assigning Instance also redirects the update host.
 */
#include "script/Binding.h"

#include "app/GameApplication.h"
#include "engine/AudioClip.h"
#include "engine/AudioSource.h"
#include "engine/Component.h"

using namespace velmor;
using App = GameApplication;

namespace {
// A source a script destroyed is never handed out again: its address may already be reused.
engine::AudioSource *source(engine::AudioSource *live, bool lost, const char *member) {
    // The flag is tested before the pointer is used for anything. The error names the property
    // first, as in "musicSource: " followed by the binding layer's usual text for a destroyed
    // AudioSource.
    if (lost)
        throw bind::ScriptError(std::string(member) + ": " +
                                bind::destroyedMessage(bind::typeOf<engine::AudioSource>()));
    // A null pointer that is not marked lost is returned as it is, so a source that is merely
    // absent does not raise an error.
    return live;
}
} // namespace

VELMOR_BINDING(GameApplication) {
    bind::Class<App>(L, "", "GameApplication")
        .base<engine::Component>()
        .method("RestartGame", &App::RestartGame)
        .method("UnExtendLua", &App::UnExtendLua)
        .method("ShareLink", &App::ShareLink)
        .method("CopyToClipboard", &App::CopyToClipboard)
        .method("GetBatteryLevel", &App::GetBatteryLevel)
        .method("InitBugly", &App::InitBugly)
        .method("SetBuglyUserID", &App::SetBuglyUserID)
        .method("AddBuglyUserValue", &App::AddBuglyUserValue)
        .method("SetAppInfo", &App::SetAppInfo)
        .method("WXLogin", &App::WXLogin)
        .method("GetRoomID", &App::GetRoomID)
        .method(
            "PlayMuisc", [](App &a, const std::string &path) { a.PlayMuisc(path); },
            [](App &a, const std::string &group, const std::string &path) {
                // The group comes first in the two-argument form, so the first string changes
                // meaning: PlayMuisc("a") plays path "a", but PlayMuisc("g", "a") plays path "a"
                // in group "g". The spelling is part of the script interface, and changing it
                // would break callers.
                a.PlayMuisc(group, path);
            })
        .method("PlayVoice",
                [](App &a, std::shared_ptr<engine::AudioClip> clip) { a.PlayVoice(clip); })
        .method(
            "PlaySound", [](App &a, const std::string &path) { a.PlaySound(path); },
            [](App &a, const std::string &group, const std::string &path) {
                // Same argument order as PlayMuisc: group first, then path.
                a.PlaySound(group, path);
            })
        .method("InitBaiduMap", &App::InitBaiduMap)
        .staticProperty(
            "Instance", [] { return App::Instance; },
            [](App *app) {
                App::Instance = app;
                // Both pointers have to change together. With Instance alone replaced, the update
                // host would still point at the previous application while settings and other
                // lookups already used the new one.
                UpdateHost::setCurrent(app);
            })
        .var("buildApp", &App::buildApp)
        .var("printLog", &App::printLog)
        .var("accountTest", &App::accountTest)
        .var("isAndroid64bit", &App::isAndroid64bit)
        .property(
            "musicSource",
            [](const App &a) {
                // The lost flag is read along with the pointer, because the pointer alone cannot
                // tell a destroyed source from a usable one.
                return source(a.musicSource(), a.musicSourceLost(), "musicSource");
            },
            [](App &a, engine::AudioSource *s) { a.setMusicSource(s); })
        .property(
            "voiceSource",
            [](const App &a) {
                return source(a.voiceSource(), a.voiceSourceLost(), "voiceSource");
            },
            [](App &a, engine::AudioSource *s) { a.setVoiceSource(s); })
        .staticVar("HideSdk", &App::HideSdk)
        .var("StopMusic", &App::StopMusic)
        .var("GameInfo", &App::GameInfo)
        .property("MusicValue", &App::MusicValue, &App::setMusicValue)
        .property("SoundValue", &App::SoundValue, &App::setSoundValue);
}
