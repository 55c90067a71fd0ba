/*
 * Wires the boot scene together: the constructor makes the frame loop and the services, and
 * build() creates the game objects and hands them pointers into those services. The loop owns the
 * components, so a pointer such as _app or _music is good only while _loop lives. Downloads go
 * through _downloadsInUse, whether the object came from the options or was made here.
 */
#include "app/BootScene.h"

#include "app/GameApplication.h"
#include "app/PlatformAndroid.h"
#include "engine/AudioSource.h"
#include "engine/BundleCodecs.h"
#include "engine/CurlDownloader.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/StoredSettings.h"
#include "res/UIPackageSource.h"
#include "social/MediaDevices.h"
#include "social/SDKCallBack.h"
#include "social/SocialHost.h"
#include "ui/UIToolkit.h"
#include "update/VerCheck.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace velmor {

BootScene::BootScene(Options options) : _options(std::move(options)) {
    if (_options.scriptInterface)
        _scripts = std::make_unique<ScriptInterface::Scope>(_options.scriptInterface);
    engine::installBundleCodecs();
    // The loop precedes the other services because MediaDevices takes its clock and the scene's
    // own downloader completes on its main-thread queue.
    _loop = std::make_unique<engine::FrameLoop>(_options.clock);
    // First of the services: a refused setting ends the start before anything is loaded.
    _devices = std::make_unique<MediaDevices>(
        _options.settings ? *_options.settings : nlohmann::json::object(), _loop->sharedClock());
    _storedSettings = std::make_unique<engine::StoredSettings>(
        _options.storedSettingsFile.empty() ? engine::StoredSettings::defaultFilePath()
                                            : _options.storedSettingsFile);
    _ui = std::make_unique<ui::UIToolkit>();
    _uiInstalled = std::make_unique<UIToolkitHost::Scope>(*_ui);
    // Packages come from the content packs first, then from the built-in resources.
    useResourcesManagerFor(_ui->packages());
    if (_options.downloads) {
        _downloadsInUse = _options.downloads;
    } else {
        _ownDownloads = std::make_unique<engine::CurlDownloader>(_loop->mainThreadQueue());
        _downloadsInUse = _ownDownloads.get();
    }
}

BootScene::~BootScene() {
    // The components go while every service they use is still there.
    _loop.reset();
    // The empty host goes in only after the loop is gone, so components still find the installed
    // one while they are being destroyed.
    SocialHost::install({});
}

// A non-null _app doubles as the built mark; a second call throws before it creates anything.
void BootScene::build() {
    if (_app)
        throw std::logic_error("BootScene::build: the scene is built already");
    engine::Scene &scene = _loop->scene();
    engine::GameObject &stageObject = scene.createGameObject("Stage");
    auto &stageSource = stageObject.addComponent<engine::AudioSource>();
    _ui->stage().setOneShotPlayer([&stageSource](const engine::AudioClipPtr &clip, float volume) {
        stageSource.playOneShot(clip, volume);
    });

    // Both audio sources are added ahead of GameApplication because its constructor takes pointers
    // to them.
    engine::GameObject &appObject = scene.createGameObject("GameApplication");
    _music = &appObject.addComponent<engine::AudioSource>();
    _music->setLooping(true);
    _voice = &appObject.addComponent<engine::AudioSource>();
    _app = &appObject.addComponent<GameApplication>(
        GameApplication::Scene{_storedSettings.get(), &_ui->stage(), _music, _voice});
    // Needs the finished application component and the chosen download object, so it can't move
    // above either.
    _devices->install(*_app, *_downloadsInUse);

    scene.createGameObject("PlatformAndroid").addComponent<PlatformAndroid>(_options.activity);
    if (_options.versionCheck) {
        _check = &scene.createGameObject("VerCheck")
                      .addComponent<VerCheck>(VerCheck::Scene{
                          _downloadsInUse, _ui.get(), _options.console, _options.consoleInputFd});
    }
    scene.createGameObject(SDKCallBack::RECEIVER_OBJECT_NAME).addComponent<SDKCallBack>();
}

// Throws before build(), where app() would dereference a null pointer.
engine::GameObject &BootScene::appObject() const {
    if (!_app)
        throw std::logic_error("BootScene: the scene is not built yet");
    return _app->gameObject();
}

} // namespace velmor
