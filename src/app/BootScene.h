#pragma once
// The boot scene the shell runs, with its frame loop and the services its components use: the
// engine's bundle codecs, the stored settings, the UI toolkit (its packages through the resource
// manager first, installed for the script bindings), the download object, the devices from the
// provisioned settings (MediaDevices) and the script interface the Lua host binds.
//
// Made in two steps so that a program can add objects of its own ahead of the boot scene's (the
// shell's window): the constructor makes the loop and the services, build() the objects: the
// stage's sound player, the application component with its looping music source and its voice
// source (the devices installed for it), the Android bridge, the version check (unless left
// out: development runs and tests start the game themselves) and the WeChat receiver.
//
// Tests hand in fakes through the options (a host activity, a download object, a clock, a
// console). Main thread only; the loop goes first when the scene goes, then the services.

#include "lua/ScriptInterface.h"
#include "lua/UIToolkitHost.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>

namespace velmor::engine {
class AudioSource;
class Clock;
class CurlDownloader;
class Downloader;
class FrameLoop;
class GameObject;
class HostActivity;
class StoredSettings;
} // namespace velmor::engine
namespace velmor::ui {
class TerminalView;
class UIToolkit;
} // namespace velmor::ui

namespace velmor {

class GameApplication;
class MediaDevices;
class VerCheck;

class BootScene {
public:
    struct Options {
        // The provisioned settings ("microphone_wav", "location"); null: none.
        const nlohmann::json *settings = nullptr;
        // Null: the system's monotonic clock.
        std::shared_ptr<engine::Clock> clock;
        // The stored settings file; empty: StoredSettings::defaultFilePath().
        std::string storedSettingsFile;
        // What the Lua host binds into its states (the shell: script::bindAll).
        ScriptInterface::BindFunction scriptInterface = nullptr;
        // The boot check; without it nothing starts the game.
        bool versionCheck = true;
        // The update screen on a console, and the terminal input that presses its OK button.
        ui::TerminalView *console = nullptr;
        int consoleInputFd = -1;
        // Null: the scene's own download object, completing on the loop's main-thread queue.
        engine::Downloader *downloads = nullptr;
        // The Android bridge's host activity; null: none (the desktop).
        std::shared_ptr<engine::HostActivity> activity;
    };

    // Throws std::invalid_argument for device settings of the wrong shape (MediaDevices).
    explicit BootScene(Options options);
    ~BootScene();
    BootScene(const BootScene &) = delete;
    BootScene &operator=(const BootScene &) = delete;

    // Creates the boot scene's objects (once).
    void build();

    engine::FrameLoop &loop() const { return *_loop; }
    ui::UIToolkit &ui() const { return *_ui; }
    engine::StoredSettings &storedSettings() const { return *_storedSettings; }
    engine::Downloader &downloads() const { return *_downloadsInUse; }
    const MediaDevices &devices() const { return *_devices; }

    // After build().
    GameApplication &app() const { return *_app; }
    engine::GameObject &appObject() const;
    engine::AudioSource &music() const { return *_music; }
    engine::AudioSource &voice() const { return *_voice; }
    // Null without the version check.
    VerCheck *versionCheck() const { return _check; }

private:
    Options _options;
    std::unique_ptr<ScriptInterface::Scope> _scripts;
    std::unique_ptr<engine::StoredSettings> _storedSettings;
    std::unique_ptr<ui::UIToolkit> _ui;
    std::unique_ptr<UIToolkitHost::Scope> _uiInstalled;
    std::unique_ptr<engine::CurlDownloader> _ownDownloads;
    engine::Downloader *_downloadsInUse = nullptr;
    std::unique_ptr<MediaDevices> _devices;
    GameApplication *_app = nullptr;
    engine::AudioSource *_music = nullptr;
    engine::AudioSource *_voice = nullptr;
    VerCheck *_check = nullptr;
    // Last, so that it goes first: no component outlives a service it uses.
    std::unique_ptr<engine::FrameLoop> _loop;
};

} // namespace velmor
