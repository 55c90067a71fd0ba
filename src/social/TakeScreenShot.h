#pragma once
// Captures the screen at the end of the frame into "screenshot.jpg" (quality 80) with
// "screenshot_thumb.jpg" (quality 60) next to it, in the persistent data directory.
//
// Main thread only. The capture runs as a task on the application component; the pictures of the
// last capture stay in screenShot and thumb until the next one.

#include "engine/Task.h"
#include "engine/Texture.h"

#include <functional>
#include <string>

namespace velmor {

class TakeScreenShot {
public:
    using Callback = std::function<void()>;

    static constexpr int SCREENSHOT_QUALITY = 80;
    static constexpr const char *SCREENSHOT_FILE = "screenshot.jpg";
    static constexpr const char *THUMB_FILE = "screenshot_thumb.jpg";

    static void Take(Callback callback);
    static engine::TexturePtr ScaleTexture(const engine::Texture &source, int targetWidth,
                                           int targetHeight);

    // Full paths, fixed at first use.
    static const std::string &screenshotpath();
    static const std::string &thumbpath();

    static engine::TexturePtr screenShot;
    static engine::TexturePtr thumb;
    static int w;
    static int h;

private:
    static engine::Task capture(Callback callback);
};

} // namespace velmor
