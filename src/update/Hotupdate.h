#pragma once
// Brings one content pack up to the version the server names: compares the pack's local version
// with the wanted one, fetches the pack archive (from the content server, or from the built-in
// files when UpdateHost::HideSdk is set), unpacks it into the pack directory, unpacks the
// script pack it may carry into the script folder, and records the new local version last, so a
// process killed at any moment fetches the pack again on its next start. Callers poll Progress,
// TextTip and Done once per frame.
//
// The pack flow runs as a frame-stepped task on the application component; the download and
// unpack sub-tasks run on the version check component, whose download object they use.
// Main thread only; the content archive unpacks on the archive's own thread.

#include "engine/Task.h"
#include "update/Version.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velmor {

class Hotupdate : public std::enable_shared_from_this<Hotupdate> {
public:
    static constexpr int32_t LOCAL_PACK = 1;
    static constexpr int32_t SERVER_PACK = 2;
    static constexpr int UNPACK_OK = 0;
    static constexpr int UNPACK_FAILED = 11;

    static constexpr const char *ARCHIVE_FILE = "asset_pack.bytes";
    // The download in progress, beside the archive's final name, with its validator beside it.
    static constexpr const char *PARTIAL_FILE = "asset_pack.bytes.part";
    // The archive format's offsets are signed 32-bit: no archive is larger.
    static constexpr uint64_t ARCHIVE_LIMIT = 0x7FFFFFFF;
    // Seconds without download progress after which a pack download has stalled.
    static constexpr double STALL_SECONDS = 5;
    static constexpr const char *SCRIPT_PACK = "lua_pack";
    static constexpr const char *SCRIPT_FOLDER = "lua/";
    static constexpr const char *VERSION_FILE = "version.txt";

    static constexpr float BUILTIN_SHARE = 0.3f;
    static constexpr float DOWNLOAD_SHARE = 0.6f;
    static constexpr float UNPACK_STAGE = 0.7f;
    static constexpr float UNPACK_SHARE = 0.4f;

    static constexpr const char *TIP_CHECKING = "正在检查资源。。。";
    static constexpr const char *TIP_DOWNLOADING = "正在下载资源包。";
    static constexpr const char *TIP_UNPACKING = "正在解压资源包不消耗流量，请耐心等待";
    static constexpr const char *TIP_DOWNLOAD_FAILED = "资源包下载失败,请检查您的网络设置!";
    static constexpr const char *TIP_BROKEN_PACK = "解压资源包时出问题，请重新下载客户端!";
    static constexpr const char *TIP_DISK_FAILED = "存储空间不足或无法写入，请清理存储空间后重试!";

    using Action = std::function<void()>;
    using TipCallback = std::function<void(const std::string &text, Action retry)>;
    using Report = std::function<void(int code)>;

    static std::string PackUrl;
    static std::map<std::string, std::shared_ptr<Version>> localVersionMap;

    Hotupdate(std::string base_path, std::shared_ptr<Version> local_version,
              std::shared_ptr<Version> server_version);
    Hotupdate(std::string base_path, const std::string &local_version,
              const std::string &server_version);

    // The version in PACK_PATH + base_path + "version.txt", cached by full path; null when
    // there is none.
    static std::shared_ptr<Version> GetLocalVersion(const std::string &base_path);

    // Starts the pack flow on the application component and returns at once. Throws when there
    // is no application component or no version check to download with.
    void LoadAsset();
    void SetTipCallback(TipCallback callback) { _tip_callback = std::move(callback); }
    bool __ShowTip(const std::string &text, Action callback);
    void __DeleteOldPack();

    engine::Task DownAsset(Action downcall, std::shared_ptr<Version> version, float ratio);
    engine::Task __UnPack(std::shared_ptr<Version> version, Report onback, float ratio);

    // The hex SHA-256 the downloaded archive must have (from the asset configuration list).
    void setExpectedDigest(std::optional<std::string> digest) { _sha256 = std::move(digest); }
    // The archive's size as the list announces it: a longer body is refused.
    void setExpectedSize(std::optional<uint64_t> size) { _size = size; }
    // The pack's folder below PACK_PATH, when the base path stays inside it.
    std::optional<std::string> packFolder() const;
    // A pack that cannot be installed: the tip whose OK deletes the pack and quits.
    void brokenPack();
    // Content server and built-in locations of the archive of `version`.
    std::string serverLocation(const Version &version) const;
    std::string builtinLocation(const Version &version) const;

    const std::string &basePath() const { return _base_path; }
    const std::shared_ptr<Version> &localVersion() const { return _local_version; }
    const std::shared_ptr<Version> &serverVersion() const { return _server_version; }
    int32_t withPack() const { return _with_pack; }

    bool isBuild32lua = false;
    std::string TextTip = TIP_CHECKING;
    std::string AssetName;
    bool HideDetail = false;
    float Progress = 0;
    bool Done = false;

    std::weak_ptr<void> lifeToken() const { return _life; }

private:
    static engine::Task packFlow(std::shared_ptr<Hotupdate> self);
    void startDownload(Action downcall, std::shared_ptr<Version> version, float ratio);
    void downloadFailed(Action downcall, std::shared_ptr<Version> version, float ratio,
                        const char *tip = TIP_DOWNLOAD_FAILED);
    bool fileDigestAccepted(const std::string &path) const;
    void recordVersion(std::shared_ptr<Version> version, Report onback, float ratio);

    std::string _base_path;
    std::shared_ptr<Version> _server_version;
    std::shared_ptr<Version> _local_version;
    int32_t _with_pack;
    float _stage = 0;
    TipCallback _tip_callback;
    std::optional<std::string> _sha256;
    std::optional<uint64_t> _size;
    std::shared_ptr<int> _life = std::make_shared<int>(0);
};

} // namespace velmor
