#pragma once
// The screen as the engine reports it: size, orientation, and the frame buffer that the renderer
// leaves at the end of each frame (read for screenshots).
//
// Main thread only.

#include "engine/Image.h"

#include <functional>
#include <memory>

namespace velmor::engine {

enum class ScreenOrientation {
    Unknown,
    Portrait,
    PortraitUpsideDown,
    LandscapeLeft,
    LandscapeRight,
    AutoRotation
};

class Screen {
public:
    static constexpr int DEFAULT_WIDTH = 1280;
    static constexpr int DEFAULT_HEIGHT = 720;

    int width() const { return _width; }
    int height() const { return _height; }
    void setSize(int width, int height);
    ScreenOrientation orientation() const { return _orientation; }
    void setOrientation(ScreenOrientation orientation) { _orientation = orientation; }

    // Draws a frame of the given size. With one set, the frame buffer is drawn on demand: at
    // most once a frame, when the window shows it or a screenshot reads it, so a headless run
    // pays for drawing only when something looks. The window and a headless screenshot then
    // show the same drawer's picture.
    using Drawer = std::function<std::shared_ptr<const Image>(int width, int height)>;
    void setDrawer(Drawer drawer);
    // The frame loop calls this as each frame begins: the next read draws anew.
    void invalidate() { _stale = true; }

    // The renderer hands its finished frame here; null until something was drawn.
    void setFrameBuffer(std::shared_ptr<const Image> frame) {
        _frame = std::move(frame);
        _stale = false;
    }
    // This frame's picture (drawn now by the drawer when it is out of date).
    const std::shared_ptr<const Image> &frameBuffer() const;
    // An RGB copy of a rectangle of the frame buffer (x, y from the bottom-left corner); black
    // where nothing was drawn or the rectangle leaves the frame.
    Image readPixels(int x, int y, int width, int height) const;

private:
    int _width = DEFAULT_WIDTH;
    int _height = DEFAULT_HEIGHT;
    ScreenOrientation _orientation = ScreenOrientation::LandscapeLeft;
    Drawer _drawer;
    // The frame is a cache of the drawer's output, so reading it may fill it.
    mutable std::shared_ptr<const Image> _frame;
    mutable bool _stale = true;
};

} // namespace velmor::engine
