// The asset configuration check of VerCheck: first start from the built-in files, update of
// every pack listed for the server version, the cached list, and the finish that starts the game.
#include "update/VerCheck.h"

#include "engine/Debug.h"
#include "engine/Downloader.h"
#include "engine/FrameTime.h"
#include "engine/Paths.h"
#include "res/ResourcesManager.h"
#include "ui/GTextField.h"
#include "update/FilePack20.h"
#include "update/Hotupdate.h"
#include "update/RequestRelease.h"
#include "update/StallWatch.h"
#include "update/UpdateFiles.h"
#include "update/UpdateHost.h"
#include "update/UpdateSettings.h"
#include "update/Version.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace velmor {
namespace fs = std::filesystem;

namespace {

constexpr const char *BUILTIN_VERSION = "version.txt";
constexpr const char *BUILTIN_ARCHIVE = "Pack.byte";

std::string listName(const std::string &version) {
    return "asset_config" + version + ".json";
}

std::string trim(const std::string &text) {
    const char *blanks = " \t\r\n\v\f";
    size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos)
        return {};
    size_t end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

// Why a list entry cannot be updated, or empty when it can.
std::string entryProblem(const nlohmann::json &entry) {
    if (!entry.is_object())
        return "an entry is not an object";
    auto name = entry.find("name");
    if (name == entry.end() || name->is_null())
        return "an entry has no \"name\"";
    if (auto ver = entry.find("ver"); ver != entry.end() && !ver->is_string())
        return "the \"ver\" of " + VerCheck::entryName(entry) + " is not text";
    auto digest = entry.find("sha256");
    if (digest != entry.end() &&
        (!digest->is_string() || !UpdateFiles::isSha256Hex(digest->get<std::string>())))
        return "the \"sha256\" of " + VerCheck::entryName(entry) + " is not a hex digest";
    if (digest == entry.end() && UpdateSettings::requirePackDigest)
        return "the pack " + VerCheck::entryName(entry) + " comes without the required sha256";
    return {};
}

} // namespace

std::string VerCheck::entryName(const nlohmann::json &entry) {
    auto name = entry.find("name");
    if (name == entry.end())
        return {};
    return name->is_string() ? name->get<std::string>() : name->dump();
}

std::string VerCheck::builtinUnpackMarker() {
    return engine::Paths::persistentDataPath() + "/" + BUILTIN_ARCHIVE + ".unpacking";
}

engine::Task VerCheck::CheckAssetConfig(std::shared_ptr<Version> server_version) {
    auto status = statusLine();
    const std::string V = server_version->ToString();
    const std::string &pack = ResourcesManager::PACK_PATH();
    const std::string localVersionPath = pack + Hotupdate::VERSION_FILE;
    std::error_code ec;

    // A built-in archive whose unpack was cut off may have brought its version file already:
    // that version does not count until the unpack has completed.
    if (fs::exists(builtinUnpackMarker(), ec)) {
        fs::remove(localVersionPath, ec);
        Hotupdate::localVersionMap.erase(localVersionPath);
    }

    std::shared_ptr<Version> local = Hotupdate::GetLocalVersion("");
    const bool firstStart = !local;
    if (!firstStart && !local->ContainAll(*server_version)) {
        // C: the cached list of this version names the packs whose indexes to read.
        try {
            std::optional<std::string> text = UpdateFiles::readText(pack + listName(V));
            if (!text)
                throw std::runtime_error("no cached list " + pack + listName(V));
            nlohmann::json list = nlohmann::json::parse(*text);
            if (!list.is_array())
                throw std::runtime_error("the cached list is not a JSON list");
            for (const auto &entry : list) {
                if (!entry.is_object() || entry.find("name") == entry.end())
                    throw std::runtime_error("the cached list has an entry without a name");
                ResourcesManager::ReadAssetConfig("base/" + entryName(entry));
            }
        } catch (const std::exception &e) {
            engine::Debug::LogError(e.what());
            ShowTip(TIP_CONTENT_BROKEN,
                    [this, server_version] { startCheckAssetConfig(server_version); });
            co_return;
        }
    } else {
        // A and B: the list of the server version from the content server.
        const std::string url = Hotupdate::PackUrl + "/config/" + listName(V);
        if (firstStart)
            engine::Debug::Log(url);
        RequestRelease request(downloads().get(url));
        StallWatch watch(*request, time().time, STALL_SECONDS);
        while (!request->isDone()) {
            if (watch.stalled(*request, time().time)) {
                ShowTip(TIP_LIST_STALLED, [this] { startCheckNet(); });
                co_return;
            }
            co_await engine::nextFrame();
        }
        co_await engine::nextFrame();
        auto retry = [this, server_version] { startCheckAssetConfig(server_version); };
        if (!request->error().empty()) {
            engine::Debug::LogError("asset configuration list " + url + ": " + request->error());
            ShowTip(TIP_LIST_FAILED, retry);
            co_return;
        }
        const std::string listText = request->text();
        nlohmann::json list =
            nlohmann::json::parse(UpdateFiles::stripBom(listText), nullptr, false);
        if (!list.is_array()) {
            ShowTip(TIP_LIST_BROKEN, retry);
            co_return;
        }
        if (status)
            status->setText(STATUS_CHECKING);
        setProgress(0);

        if (firstStart) {
            request.release();
            fs::create_directories(pack, ec);
            RequestRelease builtinVersion(
                downloads().get(engine::Downloader::builtinUrl(BUILTIN_VERSION)));
            co_await *builtinVersion;
            if (!builtinVersion->error().empty()) {
                UpdateFiles::writeText(localVersionPath, Version::DEFAULT_TEXT, false);
                startCheckAssetConfig(server_version);
                co_return;
            }
            std::string builtin = trim(UpdateFiles::stripBom(builtinVersion->text()));
            builtinVersion.release();
            if (builtin != V) {
                UpdateFiles::writeText(localVersionPath, builtin, false);
                startCheckAssetConfig(server_version);
                co_return;
            }
            RequestRelease archiveRead(
                downloads().get(engine::Downloader::builtinUrl(BUILTIN_ARCHIVE)));
            co_await *archiveRead;
            const std::string copy = engine::Paths::persistentDataPath() + "/" + BUILTIN_ARCHIVE;
            if (!archiveRead->error().empty() ||
                !UpdateFiles::writeBytes(copy, archiveRead->bytes())) {
                ShowTip(TIP_BUILTIN_FAILED, retry);
                co_return;
            }
            archiveRead.release();
            UpdateFiles::writeText(builtinUnpackMarker(), V, false);
            std::string error;
            {
                client::FilePack20 archive(copy, client::PackMode::Read);
                try {
                    archive.UnPackFileSyn(pack);
                    while (!archive.Complete()) {
                        setProgress(archive.Progress() * 100);
                        co_await engine::nextFrame();
                    }
                    error = archive.Error();
                } catch (const std::exception &e) {
                    error = e.what();
                }
            }
            if (!error.empty()) {
                // The same archive would fail the same way again: the player decides.
                engine::Debug::LogError("built-in archive: " + error);
                ShowTip(TIP_BUILTIN_FAILED, retry);
                co_return;
            }
            fs::remove(builtinUnpackMarker(), ec);
            startCheckAssetConfig(server_version);
            co_return;
        }

        // B: every pack of the list, then the list and the version, in that order.
        for (const auto &entry : list) {
            if (std::string problem = entryProblem(entry); !problem.empty()) {
                engine::Debug::LogError("asset configuration list: " + problem);
                ShowTip(TIP_LIST_BROKEN, retry);
                co_return;
            }
        }
        auto finished = std::make_shared<bool>(false);
        engine::TaskRef packs = startTask(VersionUpdateCheck(
            list,
            [this, finished](float progress, bool finish) {
                setProgress(progress * 100);
                *finished = finish;
            },
            status));
        while (!*finished && packs.isRunning())
            co_await engine::nextFrame();
        if (!*finished)
            co_return;
        UpdateFiles::writeText(pack + listName(V), listText, true);
        UpdateFiles::writeText(localVersionPath, V, true);
    }

    // D: the game starts at the server version.
    UpdateHost::AppVersion()->FillData(*server_version);
    if (auto line = statusLine())
        line->setText(STATUS_LOADING);
    co_await engine::nextFrame();
    finishGame();
}

engine::Task VerCheck::VersionUpdateCheck(nlohmann::json asset_config_list,
                                          std::function<void(float, bool)> onback,
                                          std::shared_ptr<ui::GTextField> tip) {
    for (const auto &entry : asset_config_list) {
        if (std::string problem = entryProblem(entry); !problem.empty()) {
            engine::Debug::LogError("asset configuration list: " + problem);
            co_return;
        }
        const std::string base = "base/" + entryName(entry);
        auto ver = entry.find("ver");
        auto server =
            std::make_shared<Version>(ver != entry.end() ? ver->get<std::string>() : std::string());
        auto hot = std::make_shared<Hotupdate>(base + "/", Version::DEFUALT(), server);
        hot->AssetName = base;
        hot->HideDetail = true;
        hot->SetTipCallback([this](const std::string &text, Hotupdate::Action retry) {
            ShowTip(text, std::move(retry));
        });
        if (auto digest = entry.find("sha256"); digest != entry.end())
            hot->setExpectedDigest(digest->get<std::string>());
        hot->LoadAsset();
        while (!hot->Done) {
            if (onback)
                onback(hot->Progress, false);
            if (tip)
                tip->setText(hot->TextTip);
            co_await engine::nextFrame();
        }
        ResourcesManager::ReadAssetConfig(base);
    }
    if (onback)
        onback(1, true);
}

} // namespace velmor
