// The asset configuration check of VerCheck: first start from the built-in files, update of
// every pack listed for the server version, the cached list, and the finish that starts the game.
#include "update/VerCheck.h"

#include "engine/Debug.h"
#include "engine/Downloader.h"
#include "engine/Files.h"
#include "engine/FrameTime.h"
#include "engine/Paths.h"
#include "res/ResourcesManager.h"
#include "ui/GTextField.h"
#include "update/ContentSignature.h"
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
#include <utility>

namespace velmor {
namespace fs = std::filesystem;

namespace {

constexpr const char *BUILTIN_VERSION = "version.txt";
constexpr const char *BUILTIN_ARCHIVE = "Pack.byte";
// A built-in version text longer than this is no version.
constexpr size_t MAX_VERSION_TEXT = 256;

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
    // The name becomes a folder below the pack directory: the archive-entry rule applies.
    if (!engine::Files::isInside(VerCheck::entryName(entry)))
        return "the pack name " + name->dump() + " is not a plain relative name";
    if (auto ver = entry.find("ver"); ver != entry.end() && !ver->is_string())
        return "the \"ver\" of " + VerCheck::entryName(entry) + " is not text";
    auto digest = entry.find("sha256");
    if (digest != entry.end() &&
        (!digest->is_string() || !UpdateFiles::isSha256Hex(digest->get<std::string>())))
        return "the \"sha256\" of " + VerCheck::entryName(entry) + " is not a hex digest";
    if (auto size = entry.find("size");
        size != entry.end() &&
        (!size->is_number_unsigned() || size->get<uint64_t>() > Hotupdate::ARCHIVE_LIMIT))
        return "the \"size\" of " + VerCheck::entryName(entry) + " is not an archive size";
    if (digest == entry.end() && UpdateSettings::digestRequired())
        return "the pack " + VerCheck::entryName(entry) + " comes without the required sha256";
    return {};
}

// The cached list of version V and its signature, when both read and (with a content key) the
// signature verifies; nothing otherwise, and then the list is fetched again.
std::optional<nlohmann::json> readCachedList(const std::string &path) {
    std::optional<std::string> text = UpdateFiles::readText(path);
    if (!text) {
        engine::Debug::LogError("no cached list " + path);
        return std::nullopt;
    }
    if (UpdateSettings::contentPublicKey) {
        // The signature was made over the bytes as downloaded, before the byte-order mark.
        auto signature = engine::Files::readWhole(path + ContentSignature::SUFFIX,
                                                  ContentSignature::SIGNATURE_SIZE + 1);
        if (!signature ||
            !ContentSignature::verify(UpdateSettings::contentPublicKey, *text, *signature)) {
            engine::Debug::LogError("the cached list " + path + " has no valid signature");
            return std::nullopt;
        }
    }
    nlohmann::json list = nlohmann::json::parse(*text, nullptr, false);
    if (!list.is_array()) {
        engine::Debug::LogError("the cached list " + path + " is not a JSON list");
        return std::nullopt;
    }
    for (const auto &entry : list) {
        if (!entry.is_object() || entry.find("name") == entry.end() ||
            !engine::Files::isInside(VerCheck::entryName(entry))) {
            engine::Debug::LogError("the cached list " + path + " has an entry without a name");
            return std::nullopt;
        }
    }
    return list;
}

// Forgets that a pack is installed: its version file goes, so the next check fetches it again.
void forgetPack(const std::string &base) {
    auto file = engine::Files::resolveInside(ResourcesManager::PACK_PATH(),
                                             base + "/" + Hotupdate::VERSION_FILE);
    if (!file)
        return;
    std::error_code ec;
    fs::remove(*file, ec);
    Hotupdate::localVersionMap.erase(file->string());
}

// Writes a small file of the content check and reads it back; false when it did not take hold.
bool writeAndCheck(const std::string &path, const std::string &text, bool withBom) {
    if (!UpdateFiles::writeText(path, text, withBom))
        return false;
    std::optional<std::string> back = UpdateFiles::readText(path);
    return back && *back == text;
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
    std::optional<nlohmann::json> cachedList;
    const bool current = !firstStart && !local->ContainAll(*server_version);
    const bool fetchList = std::exchange(_fetchList, false);
    if (current && !fetchList) {
        // C: the cached list of this version names the packs whose indexes to read. After the
        // tip of a list that does not read, the OK fetches the list again (B); an index that
        // does not read marks its pack as not installed, so the retry fetches it again.
        cachedList = readCachedList(pack + listName(V));
        if (!cachedList) {
            ShowTip(TIP_CONTENT_BROKEN, [this, server_version] {
                _fetchList = true;
                startCheckAssetConfig(server_version);
            });
            co_return;
        }
        {
            for (const auto &entry : *cachedList) {
                const std::string base = "base/" + entryName(entry);
                try {
                    ResourcesManager::ReadAssetConfig(base);
                } catch (const std::exception &e) {
                    engine::Debug::LogError("index of " + base + ": " + e.what());
                    forgetPack(base);
                    fs::remove(pack + listName(V), ec);
                    // Records of the broken index must not stand in the way of its
                    // replacement; the update screen's own package is read again.
                    ResourcesManager::DestroyAll();
                    CreateVersionView();
                    ShowTip(TIP_CONTENT_BROKEN, [this, server_version] {
                        _fetchList = true;
                        startCheckAssetConfig(server_version);
                    });
                    co_return;
                }
            }
        }
    }
    if (!current || !cachedList) {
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
        request.release();
        std::string listSignature;
        if (UpdateSettings::contentPublicKey) {
            auto signature = std::make_shared<SignatureCheck>();
            co_await startTask(FetchSignature(url, listText, signature));
            if (signature->outcome == SignatureCheck::Outcome::Stalled) {
                ShowTip(TIP_LIST_STALLED, [this] { startCheckNet(); });
                co_return;
            }
            if (signature->outcome != SignatureCheck::Outcome::Valid) {
                ShowTip(TIP_LIST_FAILED, retry);
                co_return;
            }
            listSignature = signature->signature;
        }
        nlohmann::json list =
            nlohmann::json::parse(UpdateFiles::stripBom(listText), nullptr, false);
        if (!list.is_array()) {
            ShowTip(TIP_LIST_BROKEN, retry);
            co_return;
        }
        if (status)
            status->setText(STATUS_CHECKING);
        setProgress(0);

        auto diskTip = [this, retry, localVersionPath](const std::string &what) {
            engine::Debug::LogError("cannot write " + what);
            Hotupdate::localVersionMap.erase(localVersionPath);
            ShowTip(TIP_DISK_FAILED, retry);
        };
        if (firstStart) {
            fs::create_directories(pack, ec);
            RequestRelease builtinVersion(
                downloads().get(engine::Downloader::builtinUrl(BUILTIN_VERSION)));
            co_await *builtinVersion;
            // The next run must find the version written here, or the check would start itself
            // again and again: a version that does not take hold is a disk tip.
            if (!builtinVersion->error().empty()) {
                if (!writeAndCheck(localVersionPath, Version::DEFAULT_TEXT, false)) {
                    diskTip(localVersionPath);
                    co_return;
                }
                startCheckAssetConfig(server_version);
                co_return;
            }
            std::string builtin = trim(UpdateFiles::stripBom(builtinVersion->text()));
            builtinVersion.release();
            if (builtin != V) {
                if (builtin.size() > MAX_VERSION_TEXT ||
                    !writeAndCheck(localVersionPath, builtin, false)) {
                    diskTip(localVersionPath);
                    co_return;
                }
                startCheckAssetConfig(server_version);
                co_return;
            }
            RequestRelease archiveRead(
                downloads().get(engine::Downloader::builtinUrl(BUILTIN_ARCHIVE)));
            co_await *archiveRead;
            const std::string copy = engine::Paths::persistentDataPath() + "/" + BUILTIN_ARCHIVE;
            if (!archiveRead->error().empty()) {
                ShowTip(TIP_BUILTIN_FAILED, retry);
                co_return;
            }
            if (!UpdateFiles::writeBytes(copy, archiveRead->bytes()) ||
                !writeAndCheck(builtinUnpackMarker(), V, false)) {
                diskTip(copy);
                co_return;
            }
            archiveRead.release();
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
            // An archive that brought no version would send every run here again.
            if (!Hotupdate::GetLocalVersion("")) {
                engine::Debug::LogError("the built-in archive holds no version.txt");
                ShowTip(TIP_BUILTIN_FAILED, retry);
                co_return;
            }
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
        // The list (with its signature) before the version: the version says all is in place.
        if (!UpdateFiles::writeText(pack + listName(V), listText, true) ||
            (!listSignature.empty() &&
             !engine::Files::replace(pack + listName(V) + ContentSignature::SUFFIX, listSignature,
                                     engine::Files::Durability::Flushed)) ||
            !writeAndCheck(localVersionPath, V, true)) {
            diskTip(pack + listName(V));
            co_return;
        }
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
        if (auto size = entry.find("size"); size != entry.end())
            hot->setExpectedSize(size->get<uint64_t>());
        hot->LoadAsset();
        while (!hot->Done) {
            if (onback)
                onback(hot->Progress, false);
            if (tip)
                tip->setText(hot->TextTip);
            co_await engine::nextFrame();
        }
        try {
            ResourcesManager::ReadAssetConfig(base);
        } catch (const std::exception &e) {
            // Unpacked but unusable: never installed. The version goes at once (a kill before
            // the OK must not leave it), the rest of the pack with the OK.
            engine::Debug::LogError("index of " + base + ": " + e.what());
            forgetPack(base);
            hot->brokenPack();
            co_return;
        }
    }
    if (onback)
        onback(1, true);
}

} // namespace velmor
