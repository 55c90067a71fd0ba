#pragma once
// The application component: lives for the whole run on an object of the boot scene. Applies
// the engine settings and the stored music and sound levels when created, pumps the network
// framework and steps the music each frame, starts and restarts the Lua host, forwards pause and
// resume to the scripts, and carries the scripts' entry points for music, sounds, voice clips,
// sharing, WeChat sign-in, clipboard, battery level, room id and module reload.
//
// Main thread only (engine calls, script calls and the host activity's replies alike).
// Script functions it holds die with the Lua state they came from: a callback kept from before a
// restart reads as not alive and is never called.

#include "bind/Ref.h"
#include "engine/Component.h"
#include "update/UpdateHost.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmor::engine {
class AudioClip;
class AudioSource;
class StoredSettings;
} // namespace velmor::engine
namespace velmor::ui {
class Stage;
}

namespace velmor {

class ExceptionReporter;
class ZebLuaClient;

// HideSdk and AppVersion are the update host's run-wide records.
class GameApplication : public engine::Component, public UpdateHost {
public:
    static constexpr const char *MUSIC_KEY = "music";
    static constexpr const char *SOUND_KEY = "sound";
    static constexpr int DEFAULT_LEVEL = 50;
    // Levels below this keep music stopped and sounds silent.
    static constexpr int AUDIBLE_LEVEL = 5;
    static constexpr int TARGET_FRAME_RATE = 60;
    static constexpr int NET_TIMEOUT_SECONDS = 10;
    static constexpr int FULL_BATTERY = 100;
    static constexpr int SHARE_FINISHED = 1;
    // A bundle name longer than this is no module path a script could mean.
    static constexpr std::size_t MAX_BUNDLE_NAME = 256;

    // What the scene hands the component: the stored settings (required), the UI toolkit's
    // stage and the two audio sources (each may be null).
    struct Scene {
        engine::StoredSettings *settings = nullptr;
        ui::Stage *stage = nullptr;
        engine::AudioSource *musicSource = nullptr;
        engine::AudioSource *voiceSource = nullptr;
    };

    explicit GameApplication(Scene scene);
    ~GameApplication() override;

    static GameApplication *Instance;

    bool buildApp = false;
    bool printLog = false;
    bool accountTest = false;
    bool isAndroid64bit = false;
    int StopMusic = 0;
    std::string GameInfo;

    // The music and voice sources. A script may destroy either; the component then knows it is
    // gone: the calls that would use it do nothing, with one warning, and reading it is a script
    // error (a destroyed-object error, not a dangling address).
    engine::AudioSource *musicSource() const;
    engine::AudioSource *voiceSource() const;
    bool musicSourceLost() const;
    bool voiceSourceLost() const;
    void setMusicSource(engine::AudioSource *source);
    void setVoiceSource(engine::AudioSource *source);

    int MusicValue() const { return _musicValue; }
    void setMusicValue(int value);
    int SoundValue() const { return _soundValue; }
    void setSoundValue(int value);

    // Script entry points.
    void RestartGame();
    void UnExtendLua(const bind::LuaTable &game_data);
    void ShareLink(int id, const std::string &json_data, bind::LuaFunction callback);
    void WXLogin(bind::LuaFunction callback);
    void SetAppInfo(const std::string &data);
    void CopyToClipboard(const std::string &input);
    std::string GetRoomID();
    int GetBatteryLevel();
    void PlayMuisc(const std::string &path);
    void PlayMuisc(const std::string &groupName, const std::string &path);
    void PlaySound(const std::string &path);
    void PlaySound(const std::string &groupName, const std::string &path);
    void PlayVoice(const std::shared_ptr<engine::AudioClip> &clip);
    void InitBugly(const std::string &androidID, const std::string &iosID);
    void SetBuglyUserID(const std::string &userid);
    void AddBuglyUserValue(const std::string &key, const std::string &value);
    void InitBaiduMap(const std::string &id);

    // For the boot check: adds the Lua host, which runs the main script at once.
    void StartGame() override;
    ZebLuaClient *luaHost() const { return _luaHost; }
    engine::StoredSettings &storedSettings() const { return *_settings; }
    ui::Stage *stage() const { return _stage; }

    // The WeChat receiver's handlers (registered with it when the component starts).
    void __OnWXCallBack(int result, const std::optional<std::string> &json);
    void _OnSharecallback();
    const bind::LuaFunction &shareCallback() const { return _shareCallback; }
    const bind::LuaFunction &signInCallback() const { return _signInCallback; }

    // Where RestartGame hands over after clearing the voice recording: the version check's
    // ResetGame. Without a reset handler (development runs, tests) the component resets by
    // itself: the Lua host goes at the end of the frame and StartGame runs a frame later.
    void setResetHandler(std::function<void()> reset) override { _reset = std::move(reset); }
    // The reset's destruction of the Lua host (used by the version check's reset).
    void destroyLuaHost(ZebLuaClient *host);

    // The rest of what the boot check and the hot update drive.
    engine::Component &taskHost() override { return *this; }
    bool packagedMode() const override { return buildApp; }
    bool android64bit() const override { return isAndroid64bit; }
    void setAndroid64bit(bool wide) override { isAndroid64bit = wide; }
    void setGameInfo(const std::string &text) override { GameInfo = text; }
    void endAccountTest() override { accountTest = false; }
    // The Lua host on this object, or else the current one.
    void removeLuaHost() override;
    // Through the Android bridge, when there is one.
    void installApp(const std::string &path) override;

    // The crash-report glue that InitBugly, SetBuglyUserID and AddBuglyUserValue reach; without
    // one the three calls do nothing. The shell attaches one.
    void attachCrashReporter(std::unique_ptr<ExceptionReporter> reporter);
    ExceptionReporter *crashReporter() const { return _crashReporter.get(); }

    std::weak_ptr<void> lifeToken() const { return _life; }

protected:
    void awake() override;
    void start() override;
    void update() override;
    void onApplicationPause(bool paused) override;
    void onApplicationQuit() override;

private:
    std::shared_ptr<engine::AudioClip> loadClip(const std::optional<std::string> &groupName,
                                                const std::string &path);
    void musicStep();
    void storeLevel(const char *key, int value);
    // The music source, or null; warns once when a script has destroyed it.
    engine::AudioSource *usableMusicSource();
    engine::AudioSource *usableVoiceSource();
    void selfReset();

    engine::StoredSettings *_settings;
    ui::Stage *_stage;
    engine::ComponentHandle<engine::AudioSource> _musicSource;
    engine::ComponentHandle<engine::AudioSource> _voiceSource;
    bool _musicLostWarned = false;
    bool _voiceLostWarned = false;
    ZebLuaClient *_luaHost = nullptr;
    int _musicValue = 0;
    int _soundValue = 0;
    bind::LuaFunction _shareCallback;
    bind::LuaFunction _signInCallback;
    std::function<void()> _reset;
    bool _restarting = false; // from RestartGame until the fresh host starts
    bool _quitting = false;
    std::unique_ptr<ExceptionReporter> _crashReporter;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

} // namespace velmor
