/*
 * Keeps the reported size and a cached frame. Changing the size or the drawer marks the cache
 * stale, and the next read through frameBuffer() redraws it.
 */
#include "engine/Screen.h"

#include <algorithm>

namespace velmor::engine {

void Screen::setSize(int width, int height) {
    _width = std::max(width, 1);
    _height = std::max(height, 1);
    _stale = true;
}

void Screen::setDrawer(Drawer drawer) {
    _drawer = std::move(drawer);
    _stale = true;
}

const std::shared_ptr<const Image> &Screen::frameBuffer() const {
    // Without a drawer, the last frame handed over stays in use even when stale.
    if (_drawer && _stale) {
        _frame = _drawer(_width, _height);
        _stale = false;
    }
    return _frame;
}

Image Screen::readPixels(int x, int y, int width, int height) const {
    Image out(width, height, PixelFormat::RGB24);
    // This call also refreshes _frame, which the loops below read directly.
    if (!frameBuffer())
        return out;
    for (int j = 0; j < out.height(); ++j) {
        int sy = y + j;
        if (sy < 0 || sy >= _frame->height())
            continue;
        for (int i = 0; i < out.width(); ++i) {
            int sx = x + i;
            if (sx < 0 || sx >= _frame->width())
                continue;
            out.setPixel32(i, j, _frame->getPixel32(sx, sy));
        }
    }
    return out;
}

} // namespace velmor::engine
