/*
 * Runs the boot check as coroutine tasks behind the update screen. CheckNet downloads the init
 * configuration, verifies its signature when a public key is set, and then offers a new
 * application package, starts the asset check or starts the game. A download or configuration that
 * cannot be used ends the task with a tip whose button starts CheckNet anew. ResetGame tears the
 * running game down and enters the same path again, so the view and the tasks must cope with being
 * started repeatedly.
 */
#include "update/VerCheck.h"

#include "engine/Debug.h"
#include "engine/Downloader.h"
#include "engine/FrameLoop.h"
#include "engine/FrameTime.h"
#include "engine/GameObject.h"
#include "engine/Paths.h"
#include "net/loom/KeltVest.h"
#include "res/ResourcesManager.h"
#include "social/Voice.h"
#include "ui/GButton.h"
#include "ui/GProgressBar.h"
#include "ui/GRoot.h"
#include "ui/GTextField.h"
#include "ui/TerminalView.h"
#include "ui/UIToolkit.h"
#include "update/Hotupdate.h"
#include "update/RequestRelease.h"
#include "update/StallWatch.h"
#include "update/UpdateHost.h"
#include "update/UpdateSettings.h"
#include "update/Version.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <stdexcept>

namespace velmor {

VerCheck *VerCheck::Instance = nullptr;

namespace {

// Why an init configuration cannot be used, or empty when it can.
std::string configProblem(const nlohmann::json &config, const std::string &checkKey) {
    // CheckNet relies on these checks when it later reads the platform table and the boolean
    // without further tests. Absent texts are allowed; only a wrong type is a problem.
    if (!config.is_object())
        return "the init configuration is not a JSON object";
    if (auto it = config.find("pack_url"); it != config.end() && !it->is_string())
        return "\"pack_url\" is not text";
    auto platform = config.find(VerCheck::PLATFORM_KEY);
    if (platform == config.end() || !platform->is_object())
        return std::string("no platform table \"") + VerCheck::PLATFORM_KEY + "\"";
    for (const char *key : {"version", "appurl"})
        if (auto it = platform->find(key); it != platform->end() && !it->is_string())
            return std::string("\"") + key + "\" is not text";
    if (auto it = platform->find(checkKey); it != platform->end() && !it->is_boolean())
        return "\"" + checkKey + "\" is not a boolean";
    return {};
}

// A value of another type also gives empty text, which covers the voice addresses that
// configProblem does not check.
std::string textOrEmpty(const nlohmann::json &config, const char *key) {
    auto it = config.find(key);
    return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

VerCheck::VerCheck(Scene scene) : _scene(scene) {
    if (!_scene.downloads || !_scene.ui)
        throw std::invalid_argument("VerCheck needs the download object and the UI toolkit");
}

VerCheck::~VerCheck() {
    // A newer instance may have taken the slot in awake and must keep it.
    if (Instance == this)
        Instance = nullptr;
}

void VerCheck::awake() {
    Instance = this;
}

void VerCheck::start() {
    if (UpdateHost *app = UpdateHost::current()) {
        app->setAndroid64bit(IsAndroid64bit());
        app->setResetHandler([this] { ResetGame(); });
    }
    // The screen comes first because ShowTip does nothing without a view, and the check reports
    // its failures there.
    CreateVersionView();
    startCheckNet();
}

void VerCheck::update() {
    if (_scene.console && _scene.consoleInputFd >= 0)
        _scene.console->pollInput(_scene.consoleInputFd);
}

// Safe to call again: the old view is disposed before the new one takes its place. The package
// must be added before its view can be created from the URL.
void VerCheck::CreateVersionView() {
    ResourcesManager::ReadAssetConfig(EMBED_BASE);
    ui().packages().addPackage(VIEW_PACKAGE);
    disposeView();
    auto view =
        std::dynamic_pointer_cast<ui::GComponent>(ui().packages().createObjectFromURL(VIEW_URL));
    if (!view)
        throw std::runtime_error(std::string("cannot create the update screen ") + VIEW_URL);
    ui::GRoot &root = ui().root();
    root.addChildAt(view, 0);
    view->setSize(root.width(), root.height());
    // Has an effect only if the view did not take the full width: 800 in a root of 1000 is placed
    // at x 100.
    view->setX((root.width() - view->width()) / 2);
    _version_view = view;
    if (_scene.console)
        _scene.console->attach(view);
    // Logged at error level although it is plain information.
    engine::Debug::LogError(engine::Paths::persistentDataPath());
}

void VerCheck::disposeView() {
    if (!_version_view)
        return;
    _version_view->dispose();
    _version_view.reset();
}

// Without a view both the text and the callback are dropped, so the callback will never run.
void VerCheck::ShowTip(const std::string &text, std::function<void()> callback) {
    if (!_version_view)
        return;
    auto state = _version_view->getController("state");
    if (state)
        state->setSelectedIndex(TIP_PAGE);
    if (auto tip = _version_view->getChildAs<ui::GTextField>("tex_tip"))
        tip->setText(text);
    if (auto ok = _version_view->getChildAs<ui::GButton>("btn_ok")) {
        // The button's handler holds the controller weakly, so it does not keep the view's
        // controller alive.
        std::weak_ptr<ui::Controller> page = state;
        ok->setClick([page, callback = std::move(callback)] {
            // The page is switched back before the callback runs; the other way round, a tip shown
            // by the callback would be hidden at once.
            if (auto controller = page.lock())
                controller->setSelectedIndex(NORMAL_PAGE);
            if (callback)
                callback();
        });
    }
}

std::shared_ptr<ui::GTextField> VerCheck::statusLine() const {
    return _version_view ? _version_view->getChildAs<ui::GTextField>("tex_info") : nullptr;
}

void VerCheck::setProgress(double value) {
    if (!_version_view)
        return;
    if (auto bar = _version_view->getChildAs<ui::GProgressBar>("pb_progress"))
        bar->setValue(value);
}

// Nothing is inserted between port and path, so CONFIG_PATH has to bring its own leading slash.
std::string VerCheck::configUrl() const {
    return "http://" + conn.ip + ":" + std::to_string(conn.port) + CONFIG_PATH;
}

// A retry comes through here as a new coroutine with its own request and stall clock.
void VerCheck::startCheckNet() {
    startTask(CheckNet());
}

void VerCheck::startCheckAssetConfig(std::shared_ptr<Version> server_version) {
    startTask(CheckAssetConfig(std::move(server_version)));
}

void VerCheck::startDownApp(std::string appurl, std::string version) {
    startTask(DownApp(std::move(appurl), std::move(version)));
}

engine::Task VerCheck::CheckNet() {
    isGFF = false;
    isKeltGFF = true;
    if (loom::KeltVest::Start(loom::KeltVest::provisionedStartKey()) != loom::KeltVest::START_OK) {
        engine::Debug::LogError(LOG_PROXY_FAILED);
        ShowTip(TIP_PROXY_FAILED, [this] { startCheckNet(); });
    }
    conn = {PROXY_IP, UpdateSettings::configPort};
    const std::string url = configUrl();
    engine::Debug::LogError("init_url : " + url);
    engine::Debug::LogError(url);

    // The guard lives in the coroutine frame, so each co_return below also aborts a request that
    // is still running.
    RequestRelease request(downloads().get(url));
    StallWatch watch(*request, time().time, STALL_SECONDS);
    while (!request->isDone()) {
        if (watch.stalled(*request, time().time)) {
            ShowTip(TIP_CONFIG_STALLED, [this] { startCheckNet(); });
            co_return;
        }
        co_await engine::nextFrame();
    }
    co_await engine::nextFrame();
    if (!request->error().empty()) {
        engine::Debug::LogError("init configuration: " + request->error());
        ShowTip(TIP_CONFIG_FAILED, [this] { startCheckNet(); });
        co_return;
    }

    UpdateHost *app = UpdateHost::current();
    // Copied out before release, which drops this task's hold on the request.
    const std::string text = request->text();
    request.release();
    // The signature is checked before the text is used at all: neither the host nor the parser
    // sees it until the outcome is Valid. The result comes back through the shared SignatureCheck;
    // a stall and other failures differ only in the tip.
    if (UpdateSettings::contentPublicKey) {
        auto signature = std::make_shared<SignatureCheck>();
        co_await startTask(FetchSignature(url, text, signature));
        if (signature->outcome != SignatureCheck::Outcome::Valid) {
            ShowTip(signature->outcome == SignatureCheck::Outcome::Stalled ? TIP_CONFIG_STALLED
                                                                           : TIP_CONFIG_FAILED,
                    [this] { startCheckNet(); });
            co_return;
        }
    }
    if (app)
        app->setGameInfo(text);
    // The key contains the client's own version, so the server can set the flag for one client
    // version and leave others alone.
    const std::string checkKey = "check" + UpdateHost::AppVersion()->ToString();
    // With exceptions turned off, broken JSON gives a discarded value, which configProblem rejects
    // as not being an object.
    nlohmann::json config = nlohmann::json::parse(text, nullptr, false);
    if (std::string problem = configProblem(config, checkKey); !problem.empty()) {
        engine::Debug::LogError("init configuration: " + problem);
        ShowTip(TIP_CONFIG_FAILED, [this] { startCheckNet(); });
        co_return;
    }
    Hotupdate::PackUrl = textOrEmpty(config, "pack_url");
    const nlohmann::json &platform = config[PLATFORM_KEY];
    // A missing flag counts as false, and a false one does not clear a HideSdk set earlier in the
    // run.
    if (auto it = platform.find(checkKey); it != platform.end() && it->get<bool>()) {
        UpdateHost::HideSdk = true;
        if (app)
            app->endAccountTest();
    }
    // An absent version gives the unparsed record.
    auto server = std::make_shared<Version>(textOrEmpty(platform, "version"));

    const Version &appVersion = *UpdateHost::AppVersion();
    // max_version decides first and min_version only breaks a tie. Against a client at 1 and 5, a
    // server at 2 and 0 or at 1 and 6 makes it too old, while 1 and 4 does not. Other parts of the
    // version do not count here.
    bool tooOld = server->max_version() > appVersion.max_version() ||
                  (server->max_version() == appVersion.max_version() &&
                   server->min_version() > appVersion.min_version());
    // HideSdk lets an older client continue without the download prompt.
    if (!UpdateHost::HideSdk && tooOld) {
        std::string appurl = textOrEmpty(platform, "appurl");
        std::string version = server->ToString();
        // The strings are captured by value because this coroutine has ended by the time the
        // button is pressed.
        ShowTip(TIP_CLIENT_OLD, [this, appurl, version] { startDownApp(appurl, version); });
        co_return;
    }

    Voice::VoiceUpload = textOrEmpty(config, "voice_upload_url");
    Voice::VoiceDownload = textOrEmpty(config, "voice_download_url");

    // Only packaged mode goes through the asset check; otherwise the server's version is adopted
    // at once and the game starts.
    if (app && app->packagedMode()) {
        startCheckAssetConfig(server);
    } else {
        // Fills the shared record in place, so holders of the AppVersion pointer see the new
        // version.
        UpdateHost::AppVersion()->FillData(*server);
        disposeView();
        if (app)
            app->StartGame();
    }
}

// The screen goes away even when no host is registered to start the game.
void VerCheck::finishGame() {
    disposeView();
    if (UpdateHost *app = UpdateHost::current())
        app->StartGame();
}

void VerCheck::ResetGame() {
    // Puts the update screen up before the teardown task is started; __WaitReset builds it again
    // once the packages are gone.
    CreateVersionView();
    startTask(__WaitReset());
}

engine::Task VerCheck::__WaitReset() {
    // The Lua host is removed before the packages and resources are cleared.
    if (UpdateHost *app = UpdateHost::current())
        app->removeLuaHost();
    ui().clearFontCache();
    ui().packages().removeAllPackages();
    ResourcesManager::DestroyAll();
    // All UI packages were just removed, so the view's package has to be loaded again and the view
    // recreated from it.
    CreateVersionView();
    co_await engine::nextFrame();
    startCheckNet();
}

void VerCheck::DeleteOldPack() {
    std::error_code ec;
    const std::string &res = ResourcesManager::RES_PATH();
    // The version file goes first, so a removal cut short does not leave a version record beside a
    // partly deleted folder. Errors are ignored, which also covers a folder that does not exist.
    std::filesystem::remove(res + Hotupdate::VERSION_FILE, ec);
    std::filesystem::remove_all(res, ec);
}

} // namespace velmor
