// The application download of VerCheck: the new package streams into a file under the
// persistent data path and goes to the Android side for installation. A failed download leaves
// no file behind.
#include "update/VerCheck.h"

#include "engine/Debug.h"
#include "engine/Downloader.h"
#include "engine/Files.h"
#include "engine/FrameTime.h"
#include "engine/Paths.h"
#include "ui/GComponent.h"
#include "ui/GProgressBar.h"
#include "ui/GTextField.h"
#include "update/RequestRelease.h"
#include "update/StallWatch.h"
#include "update/UpdateHost.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace velmor {
namespace {

// Both byte counts are cut to whole kilobytes, so 1535 received bytes show as 1.
std::string appStatus(uint64_t received, uint64_t total) {
    std::string text = VerCheck::STATUS_APP_FORMAT;
    auto put = [&text](const std::string &slot, uint64_t value) {
        // A text without the slot stays as it is, so a reworded format cannot break the download.
        if (size_t at = text.find(slot); at != std::string::npos)
            text.replace(at, slot.size(), std::to_string(value));
    };
    put("{0}", received / 1024);
    put("{1}", total / 1024);
    return text;
}

// The target file, opened on the first fragment; writes that fail mark the download as failed.
struct AppFile {
    std::string path;
    int fd = -1;
    bool failed = false;
    bool stopped = false;

    // Since the file is opened here, a download that delivers no bytes creates none. After the
    // first failure later fragments are dropped, so nothing is written behind a gap.
    void append(const engine::Bytes &fragment) {
        if (failed)
            return;
        if (fd < 0) {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                failed = true;
                return;
            }
        }
        if (!engine::Files::writeAll(fd, fragment.data(), fragment.size()))
            failed = true;
    }
    // True also when no file was ever opened. Resetting fd makes a second call, such as the
    // destructor's, harmless.
    bool close() {
        bool ok = fd < 0 || ::close(fd) == 0;
        fd = -1;
        return ok;
    }
    ~AppFile() { close(); }
};

} // namespace

engine::Task VerCheck::DownApp(std::string appurl, std::string version) {
    // Weak references: the download does not keep a replaced update screen alive, and reports
    // after its end skip the display.
    std::weak_ptr<ui::GTextField> status = statusLine();
    std::weak_ptr<ui::GProgressBar> bar =
        _version_view ? _version_view->getChildAs<ui::GProgressBar>("pb_progress") : nullptr;
    if (auto line = status.lock())
        line->setText(appStatus(0, 0));

    auto file = std::make_shared<AppFile>();
    file->path = engine::Paths::persistentDataPath() + "/update" + version + ".apk";
    std::error_code ec;
    // Drops what an earlier attempt for this version left; a missing file only sets ec.
    std::filesystem::remove(file->path, ec);

    engine::RequestOptions options;
    options.url = appurl;
    options.stream = true;
    options.keepAlive = true;
    options.timeout = 0;
    // The callback shares ownership of the file state, so a report arriving after this task has
    // ended still finds it valid.
    options.onStream = [file, status, bar](engine::WebRequest &, engine::StreamReport &report) {
        if (file->stopped)
            return;
        if (auto line = status.lock())
            line->setText(appStatus(report.received, report.total));
        // Without a known total the bar stays at 0 instead of dividing by zero; 3 MB of 12 MB
        // gives 25.
        if (auto progress = bar.lock())
            progress->setValue(report.total ? static_cast<double>(report.received) /
                                                  static_cast<double>(report.total) * 100
                                            : 0);
        for (const auto &fragment : report.fragments)
            file->append(fragment);
    };
    // A package larger than this is no application package; a server that announces a length
    // is held to it by the transfer itself.
    options.maxBodyBytes = APP_BODY_LIMIT;
    RequestRelease request(downloads().send(std::move(options)));
    StallWatch watch(*request, time().time, STALL_SECONDS);
    bool stalled = false;
    while (!request->isDone()) {
        if (watch.stalled(*request, time().time)) {
            stalled = true;
            request->abort();
            break;
        }
        co_await engine::nextFrame();
    }
    co_await engine::seconds(APP_DOWNLOAD_SETTLE_SECONDS);
    // close comes first so that the descriptor is released even after a failed write, and an error
    // reported only on closing counts as a failed write too.
    bool written = file->close() && !file->failed;
    // After close fd is -1, so a late fragment would reopen the file with O_TRUNC and wipe the
    // package; this flag keeps such reports out.
    file->stopped = true;

    // Old packs are deleted only past this check, so a failed download leaves them in place.
    if (!stalled && request->end() == engine::RequestEnd::Finished && request->succeeded() &&
        written) {
        DeleteOldPack();
        if (UpdateHost *app = UpdateHost::current())
            app->installApp(file->path);
        co_return;
    }
    engine::Debug::LogError(
        "application download " + appurl + ": " +
        (stalled ? std::string("no progress for ") + std::to_string(int(STALL_SECONDS)) + " seconds"
         : written ? request->error()
                   : "cannot write " + file->path));
    std::filesystem::remove(file->path, ec);
    // The disk tip appears only when a write failed without a stall. The retry copies both strings
    // because this task's frame is gone by the time OK is pressed.
    ShowTip(written || stalled ? TIP_APP_FAILED : TIP_DISK_FAILED,
            [this, appurl, version] { startDownApp(appurl, version); });
}

} // namespace velmor
