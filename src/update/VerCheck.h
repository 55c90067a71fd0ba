#pragma once
// The version check component of the boot scene. When the game starts it shows the update
// screen, starts the protection proxy, fetches the init configuration through it, decides
// whether the client must be replaced, publishes the configuration's addresses, brings the
// content packs to the server version (CheckAssetConfig, one Hotupdate per pack) and starts the
// game. It owns the update screen's tip dialog, through which every failure of the update flow
// is shown with an OK button that retries (or, after a broken pack, quits).
//
// Everything runs on the main thread as frame-stepped tasks on this component; the downloads run
// in the engine's download object and the built-in archive unpacks on its own thread.

#include "engine/Component.h"
#include "engine/Task.h"
#include "net/loom/SecurityConnection.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>

namespace velmor::engine {
class Downloader;
}
namespace velmor::ui {
class GComponent;
class GTextField;
class TerminalView;
class UIToolkit;
} // namespace velmor::ui

namespace velmor {

class Version;

class VerCheck : public engine::Component {
public:
    static constexpr const char *PROXY_IP = "127.0.0.1";
    static constexpr const char *CONFIG_PATH = "/Plimo/config/init2_1.json";
    static constexpr const char *PLATFORM_KEY = "Android";
    static constexpr const char *EMBED_BASE = "base/embed";
    static constexpr const char *VIEW_PACKAGE = "base/embed/ui/Hotupdate";
    static constexpr const char *VIEW_URL = "ui://Hotupdate/Version";
    // Seconds without download progress after which a configuration download has stalled.
    static constexpr double STALL_SECONDS = 5;
    static constexpr double APP_DOWNLOAD_SETTLE_SECONDS = 1;
    // The largest application package taken.
    static constexpr uint64_t APP_BODY_LIMIT = uint64_t(4) << 30;
    static constexpr int TIP_PAGE = 1;
    static constexpr int NORMAL_PAGE = 0;

    static constexpr const char *LOG_PROXY_FAILED = "wwwwwwwwwwwwwwwwwwwwwww         init failed";
    static constexpr const char *TIP_PROXY_FAILED = "GF init failed!";
    static constexpr const char *TIP_CONFIG_STALLED = "配置文件下载失败，请检查您的网络设置!";
    static constexpr const char *TIP_CONFIG_FAILED = "版本检索失败，请检查您的网络设置!";
    static constexpr const char *TIP_CLIENT_OLD = "您版本需要更新!";
    static constexpr const char *TIP_LIST_STALLED =
        "连接超时导致游戏配置下载异常，请检查您的网络设置!";
    static constexpr const char *TIP_LIST_FAILED = "游戏资源下载失败，请检查您的网络设置!";
    static constexpr const char *TIP_LIST_BROKEN =
        "连接错误导致游戏配置下载异常，请检查您的网络设置!";
    static constexpr const char *TIP_BUILTIN_FAILED = "本地缓存压缩包加载失败";
    static constexpr const char *TIP_CONTENT_BROKEN = "游戏资源损坏，请重新安装新包!";
    static constexpr const char *TIP_APP_FAILED = "请检查您的网络设置!";
    // A file of the update could not be written (a full or read-only disk): not a network fault.
    static constexpr const char *TIP_DISK_FAILED = "存储空间不足或无法写入，请清理存储空间后重试!";
    static constexpr const char *STATUS_CHECKING = "正在检查资源。。。";
    static constexpr const char *STATUS_LOADING = "正在加载资源请稍后。。";
    static constexpr const char *STATUS_APP_FORMAT = "正在下载新的安装包({0}KB/{1}KB)";

    // What the boot scene hands the component: the engine's download object and the UI toolkit
    // (both required), and optionally the console view of the update screen, attached to every
    // screen it creates, with the descriptor it reads key presses from (-1: none).
    struct Scene {
        engine::Downloader *downloads = nullptr;
        ui::UIToolkit *ui = nullptr;
        ui::TerminalView *console = nullptr;
        int consoleInputFd = -1;
    };

    explicit VerCheck(Scene scene);
    ~VerCheck() override;

    static VerCheck *Instance;

    std::shared_ptr<ui::GComponent> _version_view;
    loom::securityConnection conn;
    bool isGFF = false;
    bool isKeltGFF = true;

    static bool IsAndroid64bit() { return sizeof(void *) == 8; }
    void CreateVersionView();
    void ShowTip(const std::string &text, std::function<void()> callback);

    engine::Task CheckNet();
    engine::Task CheckAssetConfig(std::shared_ptr<Version> server_version);
    engine::Task VersionUpdateCheck(nlohmann::json asset_config_list,
                                    std::function<void(float progress, bool finish)> onback,
                                    std::shared_ptr<ui::GTextField> tip);
    engine::Task DownApp(std::string appurl, std::string version);
    void ResetGame();
    engine::Task __WaitReset();
    static void DeleteOldPack();

    // Starts the tasks above on this component.
    void startCheckNet();
    void startCheckAssetConfig(std::shared_ptr<Version> server_version);
    void startDownApp(std::string appurl, std::string version);

    engine::Downloader &downloads() const { return *_scene.downloads; }
    ui::UIToolkit &ui() const { return *_scene.ui; }
    // The configuration address of the current endpoint.
    std::string configUrl() const;

    // Text of a list entry's "name" as the base path uses it.
    static std::string entryName(const nlohmann::json &entry);

    // How fetching the detached signature of a downloaded file went.
    struct SignatureCheck {
        enum class Outcome { Pending, Valid, Stalled, Invalid } outcome = Outcome::Pending;
        std::string signature;
    };
    // Fetches url + ".sig" and checks it against `bytes` with the provisioned content key.
    engine::Task FetchSignature(std::string url, std::string bytes,
                                std::shared_ptr<SignatureCheck> check);

protected:
    void awake() override;
    void start() override;
    void update() override;

private:
    void disposeView();
    void finishGame();
    std::shared_ptr<ui::GTextField> statusLine() const;
    void setProgress(double value);
    // The built-in archive unpack marker: present while Pack.byte is being unpacked.
    static std::string builtinUnpackMarker();

    Scene _scene;
    // Set by the OK of a cached list that did not read: the next content check fetches it.
    bool _fetchList = false;
};

} // namespace velmor
