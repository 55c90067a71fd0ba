/*
 * Supplies the screen with rendered frames, reusing two images where it can and making an extra
 * one when both are in use.
 */
#include "ui/UIToolkit.h"

namespace velmor::ui {

// The drawer captures this, so the toolkit has to outlive it.
engine::Screen::Drawer UIToolkit::screenDrawer() {
    return [this](int width, int height) -> std::shared_ptr<const engine::Image> {
        std::shared_ptr<engine::Image> *free = nullptr;
        for (auto &frame : _frames) {
            // A count of 1 means that only _frames holds the image, so drawing over it disturbs no
            // reader.
            if (!frame || frame.use_count() == 1) {
                free = &frame;
                break;
            }
        }
        if (!free) {
            // Both are held elsewhere (a screenshot in progress and the screen): a new one.
            return drawNew(width, height);
        }
        auto &frame = *free;
        if (!frame || frame->width() != width || frame->height() != height)
            frame = std::make_shared<engine::Image>(width, height, engine::PixelFormat::RGBA32);
        render(*frame);
        return frame;
    };
}

std::shared_ptr<const engine::Image> UIToolkit::drawNew(int width, int height) {
    auto frame = std::make_shared<engine::Image>(width, height, engine::PixelFormat::RGBA32);
    render(*frame);
    return frame;
}

} // namespace velmor::ui
