/*
 * Runs the application side of the game: engine settings, music and sound levels, the life of the
 * Lua host, and the calls scripts make towards the platform bridge. awake() applies the settings
 * and stored levels, start() hooks the WeChat receiver, and update() drives the loom and the music
 * on each frame. StartGame() adds the Lua host to this same game object; RestartGame() removes it
 * and schedules a fresh one. The flags _restarting and _quitting, together with _luaHost, decide
 * which of these steps may run. Answers from the receiver come back through the stored Lua
 * callbacks.
 */
#include "app/GameApplication.h"

#include "app/PlatformAndroid.h"
#include "bind/Lua.h"
#include "engine/AudioSource.h"
#include "engine/Debug.h"
#include "engine/Files.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/StoredSettings.h"
#include "engine/Task.h"
#include "log/ExceptionReporter.h"
#include "lua/LuaConst.h"
#include "lua/ZebLuaClient.h"
#include "net/client/NetManager.h"
#include "net/loom/VelmorLoom.h"
#include "res/ResourcesManager.h"
#include "social/RSAHelper.h"
#include "social/SDKCallBack.h"
#include "social/Voice.h"
#include "social/WXData.h"
#include "ui/Stage.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace velmor {

GameApplication *GameApplication::Instance = nullptr;

// Only the settings are required. The stage and both sources may be null, and their users check
// for that.
GameApplication::GameApplication(Scene scene)
    : _settings(scene.settings), _stage(scene.stage), _musicSource(scene.musicSource),
      _voiceSource(scene.voiceSource) {
    if (!_settings)
        throw std::invalid_argument("GameApplication needs the stored settings");
}

// Clears the pointer only if it still names this object, so an older instance that goes late
// doesn't wipe out a newer one.
GameApplication::~GameApplication() {
    if (Instance == this)
        Instance = nullptr;
}

void GameApplication::awake() {
    loom::VelmorLoom::init();
    accountTest = false;
    buildApp = true;
    Instance = this;
    UpdateHost::setCurrent(this);

    engine::EngineSettings &engineSettings = loop().settings();
    engineSettings.sleepTimeout = engine::EngineSettings::NEVER_SLEEP;
    engineSettings.targetFrameRate = TARGET_FRAME_RATE;
    engineSettings.runInBackground = true;
    engineSettings.fullScreen = true;
    engineSettings.developerConsoleVisible = false;
    engineSettings.multiTouchEnabled = false;

    // Silences the stage before the stored level is applied: setSoundValue returns early on an
    // unchanged level, and the stage then stays at 0 instead of keeping its own volume.
    if (_stage)
        _stage->setSoundVolume(0);
    setMusicValue(_settings->getInt(MUSIC_KEY, DEFAULT_LEVEL));
    setSoundValue(_settings->getInt(SOUND_KEY, DEFAULT_LEVEL));

    client::NetManager::setTIMEOUT_TIME(NET_TIMEOUT_SECONDS);
    client::NetManager::setDebug_print(false);
}

// BootScene adds the receiver after this component, so the hookup is left to start() instead of
// awake(). Without a receiver no callback is set.
void GameApplication::start() {
    if (SDKCallBack *receiver = SDKCallBack::Instance) {
        receiver->AuthCallback = [this](int result, const std::optional<std::string> &json) {
            __OnWXCallBack(result, json);
        };
        receiver->ShareCallback = [this] { _OnSharecallback(); };
    }
}

void GameApplication::update() {
    loom::VelmorLoom::update();
    musicStep();
}

engine::AudioSource *GameApplication::musicSource() const {
    return _musicSource.get();
}
engine::AudioSource *GameApplication::voiceSource() const {
    return _voiceSource.get();
}
bool GameApplication::musicSourceLost() const {
    return _musicSource.lost();
}
bool GameApplication::voiceSourceLost() const {
    return _voiceSource.lost();
}

// A new source clears the warned mark, so its own loss will be logged once too.
void GameApplication::setMusicSource(engine::AudioSource *source) {
    _musicSource = engine::ComponentHandle<engine::AudioSource>(source);
    _musicLostWarned = false;
}

void GameApplication::setVoiceSource(engine::AudioSource *source) {
    _voiceSource = engine::ComponentHandle<engine::AudioSource>(source);
    _voiceLostWarned = false;
}

// Returns null both for a source that was never set and for one destroyed since; only the second
// is logged, and once per source, because musicStep asks on every frame.
engine::AudioSource *GameApplication::usableMusicSource() {
    if (_musicSource.lost() && !_musicLostWarned) {
        _musicLostWarned = true;
        engine::Debug::LogWarning(
            "GameApplication: the music source was destroyed; music does nothing until a new "
            "source is set");
    }
    return _musicSource.get();
}

engine::AudioSource *GameApplication::usableVoiceSource() {
    if (_voiceSource.lost() && !_voiceLostWarned) {
        _voiceLostWarned = true;
        engine::Debug::LogWarning(
            "GameApplication: the voice source was destroyed; voice clips do nothing until a "
            "new source is set");
    }
    return _voiceSource.get();
}

// Brings the source in line with the level and StopMusic on each frame, so changes to either need
// no call of their own. An inaudible level stops the music whatever StopMusic says; at an audible
// level, StopMusic of 1 or more pauses it and anything lower plays it.
void GameApplication::musicStep() {
    engine::AudioSource *musicSource = usableMusicSource();
    if (!musicSource)
        return;
    if (_musicValue >= AUDIBLE_LEVEL) {
        if (StopMusic >= 1) {
            if (musicSource->isPlaying())
                musicSource->pause();
        } else if (!musicSource->isPlaying()) {
            musicSource->play();
        }
    } else if (musicSource->isPlaying()) {
        musicSource->stop();
    }
}

// The level is a percentage: 50 sets a volume of 0.5. It isn't clamped here. Without a usable
// source the level is still kept and stored.
void GameApplication::setMusicValue(int value) {
    if (value == _musicValue)
        return;
    _musicValue = value;
    if (engine::AudioSource *musicSource = usableMusicSource())
        musicSource->setVolume(static_cast<float>(value) / 100.0f);
    storeLevel(MUSIC_KEY, value);
}

void GameApplication::setSoundValue(int value) {
    if (value == _soundValue)
        return;
    _soundValue = value;
    if (_stage)
        _stage->setSoundVolume(static_cast<float>(value) / 100.0f);
    storeLevel(SOUND_KEY, value);
}

// A key that isn't stored yet is written even when the value is the default, because the hasKey
// test fails first.
void GameApplication::storeLevel(const char *key, int value) {
    // Applying the stored level at creation changes the level but not the store: the save would
    // rewrite (and fsync) the very same file at every start, so it is left out.
    if (_settings->hasKey(key) && _settings->getInt(key) == value)
        return;
    _settings->setInt(key, value);
    _settings->save();
}

// Ends a restart even when the app is quitting, but then adds no host.
void GameApplication::StartGame() {
    _restarting = false;
    if (_quitting)
        return;
    _luaHost = &gameObject().addComponent<ZebLuaClient>(nullptr, buildApp);
}

void GameApplication::RestartGame() {
    // One restart at a time: a second call before the fresh host has started, or a call made
    // while the app quits (the scripts' OnApplicationQuit runs then), would start a second Lua
    // state beside the first, and the quit would call OnApplicationQuit in both.
    if (_quitting || loop().quitRequested()) {
        engine::Debug::LogWarning(
            "GameApplication: RestartGame ignored, the application is quitting");
        return;
    }
    if (_restarting) {
        engine::Debug::LogWarning("GameApplication: RestartGame ignored, a restart is under way");
        return;
    }
    // Stays set until StartGame clears it, which covers the frames the old host needs to go.
    _restarting = true;
    ZebLuaClient *host = _luaHost;
    // Cleared before the host is destroyed, so pause and resume events in between don't reach a
    // dying host.
    _luaHost = nullptr;
    Voice::CrealRecord();
    // A set _reset replaces the whole default path: no host is destroyed or scheduled here, and
    // further restarts are refused until something calls StartGame.
    if (_reset) {
        _reset();
        return;
    }
    // Falls back to the current host when StartGame recorded none.
    destroyLuaHost(host ? host : ZebLuaClient::Current());
    selfReset();
}

void GameApplication::destroyLuaHost(ZebLuaClient *host) {
    if (host && !host->isDestroyed())
        host->destroy();
}

void GameApplication::removeLuaHost() {
    ZebLuaClient *host = gameObject().getComponent<ZebLuaClient>();
    destroyLuaHost(host ? host : ZebLuaClient::Current());
}

void GameApplication::installApp(const std::string &path) {
    if (PlatformAndroid::Instance)
        PlatformAndroid::Instance->UpdateApp(path);
}

// The lambda takes self as a parameter instead of capturing it: parameters are copied into the
// coroutine frame, while captures would die with the temporary lambda at the first suspension.
void GameApplication::selfReset() {
    // The host goes at the end of the frame it was marked in (the next one, when marked between
    // frames); the fresh one starts a frame after that, so the two never overlap.
    startTask([](GameApplication *self) -> engine::Task {
        // One wait is too short for a host marked between frames 10 and 11: it goes at the end of
        // 11, the very frame the first wait resumes in. The second wait moves StartGame to frame
        // 12.
        co_await engine::nextFrame();
        co_await engine::nextFrame();
        self->StartGame();
    }(this));
}

// Reloads the Lua files found under the folder that game_data.bundle names. Bad names and missing
// folders throw, so the calling script sees the error.
void GameApplication::UnExtendLua(const bind::LuaTable &game_data) {
    std::optional<std::string> bundle = game_data.get<std::string>("bundle");
    // The type test refuses a number, which Lua would otherwise convert to a string.
    if (!bundle || game_data.typeOf("bundle") != LUA_TSTRING)
        throw std::runtime_error("UnExtendLua: game_data.bundle must be a string");
    if (bundle->size() > MAX_BUNDLE_NAME)
        throw std::runtime_error("UnExtendLua: the bundle name is too long");
    // Dots become folder separators: "game.poker" is looked up as "game/poker".
    std::string relative = *bundle;
    for (auto &ch : relative)
        if (ch == '.')
            ch = '/';
    namespace fs = std::filesystem;
    // A name from a script: ".x" would turn into the rooted "/x" and "a..b" into an empty folder
    // name; only a folder below the script folder is scanned.
    std::optional<fs::path> inside = engine::Files::resolveInside(LuaConst::luaResDir(), relative);
    if (!inside)
        throw std::runtime_error("UnExtendLua: bundle '" + *bundle +
                                 "' does not name a folder inside the script folder");
    fs::path dir = *inside;
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        throw std::runtime_error("UnExtendLua: no folder " + dir.string());
    // Names are gathered before the first Reload, so nothing a reload does to the folder can
    // disturb the walk. An error while walking ends it without throwing, and the modules found up
    // to then are still reloaded.
    std::vector<std::string> modules;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().extension() == ".lua")
            modules.push_back(*bundle + "." + it->path().stem().string());
    }
    ZebLuaClient *host = ZebLuaClient::Current();
    if (!host)
        return;
    for (auto &m : modules)
        host->Reload(m);
}

void GameApplication::ShareLink(int id, const std::string &json_data, bind::LuaFunction callback) {
    if (!buildApp)
        return;
    // Stored before the bridge is called, so an answer that arrives during the call already finds
    // it.
    _shareCallback = std::move(callback);
    if (PlatformAndroid *bridge = PlatformAndroid::Instance)
        bridge->ShareLink(id, json_data);
}

void GameApplication::_OnSharecallback() {
    if (_shareCallback.isAlive()) {
        // The call runs on a local copy, so a script that shares again from inside its callback
        // can replace the member meanwhile.
        bind::LuaFunction callback = _shareCallback;
        callback.call(SHARE_FINISHED);
        callback.release();
    }
}

void GameApplication::WXLogin(bind::LuaFunction callback) {
    if (!buildApp)
        return;
    _signInCallback = std::move(callback);
    if (PlatformAndroid *bridge = PlatformAndroid::Instance)
        bridge->WXLogin();
}

// RESULT_STARTED is only an interim answer: it is passed on and the callback is kept for the final
// result. Any other result releases the callback and empties the member.
void GameApplication::__OnWXCallBack(int result, const std::optional<std::string> &json) {
    if (_signInCallback.isAlive()) {
        bind::LuaFunction callback = _signInCallback;
        callback.call(result, json);
        if (result == SDKCallBack::RESULT_STARTED)
            return;
        callback.release();
    } else if (result == SDKCallBack::RESULT_STARTED) {
        return;
    }
    _signInCallback = bind::LuaFunction();
}

// Throws unless the decrypted text is a JSON object. A missing or non-string entry is no error:
// with {"appid": 5}, WXData gets an empty string and the bridge gets no value.
void GameApplication::SetAppInfo(const std::string &data) {
    std::string plain = RSAHelper::Decrypt(data);
    nlohmann::json info = nlohmann::json::parse(plain, nullptr, false);
    if (info.is_discarded() || !info.is_object())
        throw std::runtime_error("SetAppInfo: the decrypted data is not a JSON object");
    auto entry = [&info](const char *key) -> std::optional<std::string> {
        auto it = info.find(key);
        if (it == info.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    std::optional<std::string> appid = entry("appid");
    std::optional<std::string> secret = entry("appSecret");
    WXData::SetAppInfo(appid.value_or(""), secret.value_or(""));
    if (PlatformAndroid *bridge = PlatformAndroid::Instance)
        bridge->SetAppInfo(appid);
}

void GameApplication::CopyToClipboard(const std::string &input) {
    if (PlatformAndroid *bridge = PlatformAndroid::Instance)
        bridge->CopyTextToClipboard(input);
}

std::string GameApplication::GetRoomID() {
    PlatformAndroid *bridge = PlatformAndroid::Instance;
    return bridge ? bridge->GetRoomID() : std::string();
}

// Rounds down, so 87.9 reads as 87. Without a bridge, or outside an app build, the battery counts
// as full.
int GameApplication::GetBatteryLevel() {
    if (!buildApp)
        return FULL_BATTERY;
    PlatformAndroid *bridge = PlatformAndroid::Instance;
    float level = bridge ? bridge->GetBatteryLevel() : static_cast<float>(FULL_BATTERY);
    return static_cast<int>(std::floor(level));
}

std::shared_ptr<engine::AudioClip>
GameApplication::loadClip(const std::optional<std::string> &groupName, const std::string &path) {
    ResourcesManager::Object asset =
        ResourcesManager::LoadObjectByGroup(path, engine::AssetType::AudioClip, groupName);
    // The type must be checked before the static cast below, which verifies nothing. A failed load
    // and an asset of another type both give null.
    if (!asset || asset->type() != engine::AssetType::AudioClip)
        return nullptr;
    return std::static_pointer_cast<engine::AudioClip>(asset->native());
}

// Only swaps the clip; musicStep starts the playback. The clip is loaded even while music is
// inaudible, since the level may rise later.
void GameApplication::PlayMuisc(const std::string &path) {
    auto clip = loadClip(std::nullopt, path);
    if (engine::AudioSource *musicSource = usableMusicSource())
        musicSource->setClip(clip);
}

void GameApplication::PlayMuisc(const std::string &groupName, const std::string &path) {
    auto clip = loadClip(groupName, path);
    if (engine::AudioSource *musicSource = usableMusicSource())
        musicSource->setClip(clip);
}

// An inaudible level returns before the load, because a one-shot sound has no later use for the
// clip.
void GameApplication::PlaySound(const std::string &path) {
    if (_soundValue < AUDIBLE_LEVEL)
        return;
    auto clip = loadClip(std::nullopt, path);
    if (_stage)
        _stage->playOneShotSound(clip, 1.0f);
}

void GameApplication::PlaySound(const std::string &groupName, const std::string &path) {
    if (_soundValue < AUDIBLE_LEVEL)
        return;
    auto clip = loadClip(groupName, path);
    if (_stage)
        _stage->playOneShotSound(clip, 1.0f);
}

// Neither the music nor the sound level is consulted, so voice clips play with both turned down.
void GameApplication::PlayVoice(const std::shared_ptr<engine::AudioClip> &clip) {
    if (engine::AudioSource *voiceSource = usableVoiceSource())
        voiceSource->playOneShot(clip, 1.0f);
}

// Takes ownership. Until a reporter is attached, the three calls below do nothing.
void GameApplication::attachCrashReporter(std::unique_ptr<ExceptionReporter> reporter) {
    _crashReporter = std::move(reporter);
}

// The reporter itself turns its handler for uncaught exceptions on at init and ignores the user
// calls before it.
void GameApplication::InitBugly(const std::string &androidID, const std::string &iosID) {
    if (_crashReporter)
        _crashReporter->init(androidID, iosID);
}

void GameApplication::SetBuglyUserID(const std::string &userid) {
    if (_crashReporter)
        _crashReporter->setUserID(userid);
}

void GameApplication::AddBuglyUserValue(const std::string &key, const std::string &value) {
    if (_crashReporter)
        _crashReporter->AddUserValue(key, value);
}

void GameApplication::InitBaiduMap(const std::string &id) {}

// With no host recorded, as in the middle of a restart, the event is dropped and not replayed to
// the next host.
void GameApplication::onApplicationPause(bool paused) {
    if (!_luaHost)
        return;
    if (paused)
        _luaHost->OnApplicationPause1();
    else
        _luaHost->OnApplicationActive();
}

void GameApplication::onApplicationQuit() {
    // Never reset, so a restart task still waiting for its frames ends in a StartGame that adds no
    // host.
    _quitting = true;
    loom::VelmorLoom::destroy();
}

} // namespace velmor
