/*
 * Takes a screenshot in a task: Take() removes the old files and starts capture(), which waits for
 * the end of the frame, reads the pixels, scales a thumbnail and writes both pictures. The statics
 * are replaced before the writes, so after a failed write they already hold the new pictures.
 */
#include "social/TakeScreenShot.h"

#include "engine/Component.h"
#include "engine/FrameLoop.h"
#include "engine/Paths.h"
#include "engine/Task.h"
#include "social/PictureFiles.h"
#include "social/SocialHost.h"
#include "social/Thumbnail.h"

#include <filesystem>
#include <stdexcept>

namespace velmor {

namespace fs = std::filesystem;

engine::TexturePtr TakeScreenShot::screenShot;
engine::TexturePtr TakeScreenShot::thumb;
int TakeScreenShot::w = 0;
int TakeScreenShot::h = 0;

namespace {
bool exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}
} // namespace

const std::string &TakeScreenShot::screenshotpath() {
    static const std::string path = engine::Paths::persistentDataPath() + "/" + SCREENSHOT_FILE;
    return path;
}

const std::string &TakeScreenShot::thumbpath() {
    static const std::string path = engine::Paths::persistentDataPath() + "/" + THUMB_FILE;
    return path;
}

void TakeScreenShot::Take(Callback callback) {
    SocialHost &host = SocialHost::current();
    // Called only for its exception: without a task host, the old files must not be deleted.
    host.taskHost();
    std::error_code ec;
    fs::remove(screenshotpath(), ec);
    fs::remove(thumbpath(), ec);
    host.taskHost().startTask(capture(std::move(callback)));
}

engine::Task TakeScreenShot::capture(Callback callback) {
    bool bothExisted = exists(screenshotpath()) && exists(thumbpath());
    co_await engine::endOfFrame();
    SocialHost &host = SocialHost::current();
    // Both files still being there, as when the removals failed, means no picture now: a fresh
    // capture takes over the callback and tests again.
    if (bothExisted) {
        host.taskHost().startTask(capture(std::move(callback)));
        co_return;
    }
    engine::Screen &display = host.taskHost().loop().screen();
    engine::Image screen = display.readPixels(0, 0, display.width(), display.height());
    bool landscapeLeft = display.orientation() == engine::ScreenOrientation::LandscapeLeft;
    PictureSize size = Thumbnail::ofScreen(screen.width(), screen.height(), landscapeLeft);
    w = size.width;
    h = size.height;
    // Scaling must precede the next line, which moves the pixels out of `screen`.
    thumb = std::make_shared<engine::Texture>(PictureFiles::scale(screen, w, h));
    screenShot = std::make_shared<engine::Texture>(std::move(screen));
    // A failing write ends the task with its error; the callback is then not called.
    PictureFiles::writeJpeg(screenShot->image, SCREENSHOT_QUALITY, screenshotpath());
    PictureFiles::writeJpeg(thumb->image, Thumbnail::JPEG_QUALITY, thumbpath());
    if (callback) {
        Callback call = std::move(callback);
        // A moved-from std::function has an unspecified state, so it is emptied explicitly; the
        // local copy stays alive during the call.
        callback = nullptr;
        call();
    }
}

engine::TexturePtr TakeScreenShot::ScaleTexture(const engine::Texture &source, int targetWidth,
                                                int targetHeight) {
    return std::make_shared<engine::Texture>(
        PictureFiles::scale(source.image, targetWidth, targetHeight));
}

} // namespace velmor
