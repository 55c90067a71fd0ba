/*
 * Runs a content pack update as coroutines that advance once per frame and hand results to each
 * other through callbacks and shared flags. LoadAsset starts packFlow, which compares versions,
 * obtains the archive from the built-in files or through DownAsset, then waits for __UnPack to
 * report a code. Both sources end in the same archive file in the pack directory, and __UnPack
 * deletes it after use. Failures go to the player as a tip whose callback retries or quits;
 * without a tip callback the code quits or reports failure instead. Done is set only when packFlow
 * ends without a failure.
 */
#include "update/Hotupdate.h"

#include "engine/Debug.h"
#include "engine/Downloader.h"
#include "engine/Files.h"
#include "engine/FrameLoop.h"
#include "engine/FrameTime.h"
#include "engine/ResumableFile.h"
#include "res/ResourcesManager.h"
#include "update/FilePack20.h"
#include "update/RequestRelease.h"
#include "update/StallWatch.h"
#include "update/UpdateFiles.h"
#include "update/UpdateHost.h"
#include "update/UpdateSettings.h"
#include "update/VerCheck.h"

#include <filesystem>
#include <stdexcept>

namespace velmor {
namespace fs = std::filesystem;

// Prefix of the server locations. serverLocation puts a slash after it, so a value that already
// ends in one would give two.
std::string Hotupdate::PackUrl;
// Keyed by the full path of the version file, not by base path. GetLocalVersion fills it on a
// successful read and recordVersion replaces the entry after a successful write.
std::map<std::string, std::shared_ptr<Version>> Hotupdate::localVersionMap;

namespace {

// Looks the instance up on each call instead of keeping a reference across frames, and turns a
// missing one into an exception.
VerCheck &versionCheck() {
    if (!VerCheck::Instance)
        throw std::runtime_error("Hotupdate: no version check to download and unpack with");
    return *VerCheck::Instance;
}

// Drops the error code, so callers are not told when the folder could not be made.
void makeFolder(const std::string &path) {
    std::error_code ec;
    fs::create_directories(path, ec);
}

// PACK_PATH + base_path + "version.txt" when the base path stays inside the pack directory.
std::optional<std::string> versionFile(const std::string &base_path) {
    // The name is appended without a separator, so a base path has to bring its own slash: "ui/"
    // gives "ui/version.txt", while "ui" would give "uiversion.txt".
    auto file = engine::Files::resolveInside(ResourcesManager::PACK_PATH(),
                                             base_path + Hotupdate::VERSION_FILE);
    if (!file)
        return std::nullopt;
    return file->string();
}

// A code from the unpack, or nothing yet (codes 1 to 10 are never sent and count as nothing).
bool reported(const std::shared_ptr<int> &code) {
    return *code == Hotupdate::UNPACK_OK || *code == Hotupdate::UNPACK_FAILED;
}

} // namespace

// Null versions are replaced by default ones, so later code dereferences both members without a
// check. HideSdk is read once here and selects exactly one of the two flags, so a flow uses either
// the built-in pack or the server pack.
Hotupdate::Hotupdate(std::string base_path, std::shared_ptr<Version> local_version,
                     std::shared_ptr<Version> server_version)
    : _base_path(std::move(base_path)),
      _server_version(server_version ? std::move(server_version) : std::make_shared<Version>()),
      _local_version(local_version ? std::move(local_version) : std::make_shared<Version>()),
      _with_pack(UpdateHost::HideSdk ? LOCAL_PACK : SERVER_PACK) {}

Hotupdate::Hotupdate(std::string base_path, const std::string &local_version,
                     const std::string &server_version)
    : Hotupdate(std::move(base_path), std::make_shared<Version>(local_version),
                std::make_shared<Version>(server_version)) {}

// A cached version is returned without looking at the disk, so a version file changed by other
// means is not noticed. A missing or unreadable file is not cached, and the next call looks again.
std::shared_ptr<Version> Hotupdate::GetLocalVersion(const std::string &base_path) {
    std::optional<std::string> file = versionFile(base_path);
    if (!file)
        return nullptr;
    const std::string &path = *file;
    if (auto it = localVersionMap.find(path); it != localVersionMap.end())
        return it->second;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return nullptr;
    std::optional<std::string> text = UpdateFiles::readText(path);
    if (!text)
        return nullptr;
    auto version = std::make_shared<Version>(*text);
    localVersionMap[path] = version;
    return version;
}

void Hotupdate::LoadAsset() {
    UpdateHost *app = UpdateHost::current();
    if (!app)
        throw std::runtime_error("Hotupdate: no application component to run the update on");
    // Called only for its exception: a missing version check then reaches the caller of LoadAsset
    // instead of surfacing inside the task.
    versionCheck();
    // shared_from_this requires the object to be owned by a shared_ptr already; otherwise it
    // throws std::bad_weak_ptr.
    app->taskHost().startTask(packFlow(shared_from_this()));
}

// False means that no tip callback is set and the given callback will never run, so the caller has
// to choose its own way out. True means only that the tip was handed over; the callback runs
// later, if at all.
bool Hotupdate::__ShowTip(const std::string &text, Action callback) {
    if (!_tip_callback)
        return false;
    _tip_callback(text, std::move(callback));
    return true;
}

std::optional<std::string> Hotupdate::packFolder() const {
    std::string base = _base_path;
    // Base paths carry a trailing slash for the plain concatenation used elsewhere. Stripping it,
    // "ui/" to "ui", makes the result name the folder itself, which is then created or removed.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    auto folder = engine::Files::resolveInside(ResourcesManager::PACK_PATH(), base);
    if (!folder)
        return std::nullopt;
    return folder->string();
}

void Hotupdate::__DeleteOldPack() {
    // Only ever a pack's own folder: a base path that leaves the pack directory deletes nothing.
    std::optional<std::string> folder = packFolder();
    if (!folder) {
        engine::Debug::LogError("not deleting the pack folder of \"" + _base_path + "\"");
        return;
    }
    std::error_code ec;
    fs::remove_all(*folder, ec);
}

// With PackUrl "P", OS_Dir "D", base path "ui/" and version text "V", a 64-bit device gets
// "P/D/ui/asset_packV.bytes" and a 32-bit one "P/D32/ui/asset_packV.bytes". The built-in location
// has no such "32" variant.
std::string Hotupdate::serverLocation(const Version &version) const {
    UpdateHost *app = UpdateHost::current();
    bool wide = app ? app->android64bit() : VerCheck::IsAndroid64bit();
    std::string platform = ResourcesManager::OS_Dir + (wide ? "" : "32");
    return PackUrl + "/" + platform + "/" + _base_path + "asset_pack" + version.ToString() +
           ".bytes";
}

std::string Hotupdate::builtinLocation(const Version &version) const {
    return engine::Downloader::builtinUrl(ResourcesManager::OS_Dir + "/" + _base_path +
                                          "asset_pack" + version.ToString() + ".bytes");
}

// Static with the owner passed by value, so the coroutine frame itself holds a reference and the
// object lives until the flow ends.
engine::Task Hotupdate::packFlow(std::shared_ptr<Hotupdate> self) {
    const std::string &pack = ResourcesManager::PACK_PATH();
    if (!versionFile(self->_base_path)) {
        engine::Debug::LogError("pack base path leaves the pack directory: " + self->_base_path);
        self->brokenPack();
        co_return;
    }
    if (auto folder = self->packFolder())
        makeFolder(*folder);
    std::shared_ptr<Version> local = GetLocalVersion(self->_base_path);
    bool outdated = true;
    if (local) {
        self->_local_version = local;
        // A true ContainAll is what marks the pack as outdated here; a missing local version
        // leaves the flag at its initial true.
        outdated = local->ContainAll(*self->_server_version);
    }

    if (outdated && (self->_with_pack & LOCAL_PACK)) {
        RequestRelease request(
            versionCheck().downloads().get(self->builtinLocation(*self->_server_version)));
        while (!request->isDone())
            co_await engine::nextFrame();
        if (!request->error().empty()) {
            // A pack missing from the application itself cannot be installed: reported as a
            // broken pack rather than recorded as up to date.
            engine::Debug::LogError("built-in pack missing: " + request->url());
            self->brokenPack();
            co_return;
        }
        // A full disk is not a broken pack: the player frees space and tries again.
        while (!UpdateFiles::writeBytes(pack + ARCHIVE_FILE, request->bytes())) {
            auto retried = std::make_shared<bool>(false);
            if (!self->__ShowTip(TIP_DISK_FAILED, [retried] { *retried = true; })) {
                engine::Application::Quit();
                co_return;
            }
            while (!*retried)
                co_await engine::nextFrame();
        }
        request.release();
        // Shared with the callback, so a late report still has somewhere to write after this frame
        // is gone. The initial -1 is neither of the codes that reported() accepts.
        auto code = std::make_shared<int>(-1);
        versionCheck().startTask(self->__UnPack(
            self->_server_version, [code](int c) { *code = c; }, BUILTIN_SHARE));
        while (!reported(code))
            co_await engine::nextFrame();
        if (*code == UNPACK_FAILED) {
            self->brokenPack();
            co_return;
        }
        self->_stage = BUILTIN_SHARE;
        local = self->_local_version;
    }

    // The built-in flow always finishes here. The server flow does so only when a local version
    // exists and ContainAll is false for it; with no local version it goes on to download.
    if (!(self->_with_pack & SERVER_PACK) ||
        (local && !local->ContainAll(*self->_server_version))) {
        self->Done = true;
        self->Progress = 1;
        co_return;
    }

    self->TextTip = TIP_DOWNLOADING;
    const float rest = 1 - self->_stage;
    auto downloaded = std::make_shared<bool>(false);
    // The callback fires only after a verified archive has its final name. A failed attempt passes
    // the same callback on to its retry, so the wait below spans all attempts.
    versionCheck().startTask(self->DownAsset([downloaded] { *downloaded = true; },
                                             self->_server_version, rest * DOWNLOAD_SHARE));
    while (!*downloaded)
        co_await engine::nextFrame();

    self->_stage = UNPACK_STAGE;
    auto code = std::make_shared<int>(-1);
    versionCheck().startTask(self->__UnPack(
        self->_server_version, [code](int c) { *code = c; }, rest * UNPACK_SHARE));
    while (!reported(code))
        co_await engine::nextFrame();
    if (*code == UNPACK_FAILED) {
        self->brokenPack();
        co_return;
    }
    self->Done = true;
    self->Progress = 1;
}

engine::Task Hotupdate::DownAsset(Action downcall, std::shared_ptr<Version> version, float ratio) {
    // The frame of a member coroutine stores only the raw this pointer; this reference keeps the
    // object alive across the suspensions.
    auto keep = shared_from_this();
    const std::string partial = ResourcesManager::PACK_PATH() + PARTIAL_FILE;
    // Straight to disk beside the archive's name: a download that stops continues from there on
    // the retry or the next start.
    engine::RequestOptions options;
    options.url = serverLocation(*version);
    options.toFile = partial;
    options.resume = true;
    options.maxBodyBytes = _size ? *_size : ARCHIVE_LIMIT;
    VerCheck &check = versionCheck();
    RequestRelease request(check.downloads().send(std::move(options)));
    StallWatch watch(*request, check.time().time, STALL_SECONDS);
    while (!request->isDone()) {
        // With stage 0 and ratio 0.6, a half-finished request shows 0.3.
        Progress = _stage + request->progress() * ratio;
        if (watch.stalled(*request, check.time().time)) {
            engine::Debug::LogError("pack download " + request->url() + " stalled");
            // Let go first: the retry sends a new request that writes to the same partial file.
            request.release();
            downloadFailed(std::move(downcall), std::move(version), ratio);
            co_return;
        }
        co_await engine::nextFrame();
    }
    if (!request->error().empty()) {
        engine::Debug::LogError("pack download " + request->url() + ": " + request->error());
        // A failed write gets the storage tip, since checking the network would not help the
        // player there.
        bool disk = request->writeFailed();
        downloadFailed(std::move(downcall), std::move(version), ratio,
                       disk ? TIP_DISK_FAILED : TIP_DOWNLOAD_FAILED);
        co_return;
    }
    request.release();
    // The digest covers the whole file, the resumed part too; a file that does not match is
    // fetched from zero next time.
    if (!fileDigestAccepted(partial)) {
        // Kept, the wrong bytes would be resumed by the retry and fail the digest again.
        engine::ResumableFile::forget(partial);
        downloadFailed(std::move(downcall), std::move(version), ratio);
        co_return;
    }
    std::error_code ec;
    // The final name appears only after the digest check, so __UnPack never opens a
    // half-downloaded file. Both names are in one directory, and an archive left there earlier is
    // replaced.
    fs::rename(partial, ResourcesManager::PACK_PATH() + ARCHIVE_FILE, ec);
    if (ec) {
        engine::Debug::LogError("cannot move " + partial + ": " + ec.message());
        downloadFailed(std::move(downcall), std::move(version), ratio, TIP_DISK_FAILED);
        co_return;
    }
    fs::remove(engine::ResumableFile::validatorPath(partial), ec);
    if (downcall)
        downcall();
}

// An expected digest must match, and a file whose digest cannot be computed counts as a mismatch.
// Without an expected digest the settings decide whether the file is accepted.
bool Hotupdate::fileDigestAccepted(const std::string &path) const {
    if (_sha256) {
        std::optional<std::string> actual = UpdateFiles::fileSha256Hex(path);
        if (actual && UpdateFiles::digestMatchesHex(*actual, *_sha256))
            return true;
        engine::Debug::LogError("pack " + _base_path + " does not match its sha256 digest");
        return false;
    }
    if (UpdateSettings::digestRequired()) {
        engine::Debug::LogError("pack " + _base_path + " comes without the required sha256 digest");
        return false;
    }
    return true;
}

void Hotupdate::downloadFailed(Action downcall, std::shared_ptr<Version> version, float ratio,
                               const char *tip) {
    auto self = shared_from_this();
    bool shown = __ShowTip(tip, [self, downcall, version, ratio] {
        // The player may answer much later, so the instance is tested here rather than through
        // versionCheck(), which would throw into the tip's handler.
        if (VerCheck::Instance)
            VerCheck::Instance->startTask(self->DownAsset(downcall, version, ratio));
    });
    if (!shown)
        engine::Application::Quit();
}

// Callers end their flow right after this and leave Done false, so a poller does not go on with a
// pack that failed. With a tip, nothing is deleted until the player confirms.
void Hotupdate::brokenPack() {
    auto self = shared_from_this();
    bool shown = __ShowTip(TIP_BROKEN_PACK, [self] {
        self->__DeleteOldPack();
        engine::Application::Quit();
    });
    if (!shown) {
        __DeleteOldPack();
        engine::Application::Quit();
    }
}

engine::Task Hotupdate::__UnPack(std::shared_ptr<Version> version, Report onback, float ratio) {
    auto keep = shared_from_this();
    TextTip = TIP_UNPACKING;
    // One frame with the tip up before the unpack starts: a small pack unpacks within a frame,
    // and the player must still have seen why the screen waited.
    co_await engine::nextFrame();
    const std::string &pack = ResourcesManager::PACK_PATH();
    makeFolder(pack);
    const std::string archivePath = pack + ARCHIVE_FILE;
    std::string error;
    {
        // The inner scope destroys the reader before the archive is removed below; its destructor
        // waits for the worker thread.
        client::FilePack20 archive(archivePath, client::PackMode::Read);
        try {
            archive.UnPackFileSyn(pack);
            while (!archive.Complete()) {
                Progress = _stage + archive.Progress() * ratio;
                co_await engine::nextFrame();
            }
            // Read only after Complete is true, because the error is not final before that.
            // Failures to start arrive as exceptions instead, and both end up in the same string.
            error = archive.Error();
        } catch (const std::exception &e) {
            error = e.what();
        }
    }
    std::error_code ec;
    // Removed after a failure too, so a bad archive is not left behind.
    fs::remove(archivePath, ec);
    if (error.empty()) {
        const std::string scripts = pack + SCRIPT_PACK;
        // The script pack is itself an entry of the content archive, so it can be looked for only
        // after that unpack succeeded. It needs a reader of its own, as each serves one unpack,
        // and it runs on this thread, holding up the frame until it is done.
        if (fs::exists(scripts, ec)) {
            try {
                client::FilePack20 scriptPack(scripts, client::PackMode::Read);
                scriptPack.UnPackFile(pack + SCRIPT_FOLDER);
                error = scriptPack.Error();
            } catch (const std::exception &e) {
                error = e.what();
            }
            fs::remove(scripts, ec);
        }
    }
    if (!error.empty()) {
        engine::Debug::LogError("unpack of " + _base_path + ": " + error);
        if (onback)
            onback(UNPACK_FAILED);
        co_return;
    }
    // The version goes last: until it is written the next start fetches the pack again.
    recordVersion(std::move(version), std::move(onback), ratio);
}

// Reports UNPACK_OK only once file and cache both hold the new version. While the disk tip is open
// nothing is reported and packFlow keeps waiting; without a tip callback the failure is reported
// and packFlow treats the pack as broken.
void Hotupdate::recordVersion(std::shared_ptr<Version> version, Report onback, float ratio) {
    std::optional<std::string> versionPath = versionFile(_base_path);
    if (!versionPath || !UpdateFiles::writeText(*versionPath, version->ToString(), false)) {
        // The unpacked files are in place; only the version did not take hold. The retry
        // writes it again, and nothing repeats without the player.
        auto self = shared_from_this();
        bool shown = __ShowTip(TIP_DISK_FAILED, [self, version, onback, ratio] {
            self->recordVersion(version, onback, ratio);
        });
        if (!shown && onback)
            onback(UNPACK_FAILED);
        return;
    }
    // GetLocalVersion prefers the cache to the file, so without this it would keep returning the
    // old version until the process restarts.
    localVersionMap[*versionPath] = version;
    if (onback) {
        Progress = _stage + ratio;
        onback(UNPACK_OK);
    }
}

} // namespace velmor
