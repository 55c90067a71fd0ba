#pragma once
// The screen as the engine reports it: size, orientation, and the frame buffer that the renderer
// leaves at the end of each frame (read for screenshots).
//
// Main thread only.

#include "engine/Image.h"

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

    // The renderer hands its finished frame here; null until something was drawn.
    void setFrameBuffer(std::shared_ptr<const Image> frame) { _frame = std::move(frame); }
    const std::shared_ptr<const Image> &frameBuffer() const { return _frame; }
    // An RGB copy of a rectangle of the frame buffer (x, y from the bottom-left corner); black
    // where nothing was drawn or the rectangle leaves the frame.
    Image readPixels(int x, int y, int width, int height) const;

private:
    int _width = DEFAULT_WIDTH;
    int _height = DEFAULT_HEIGHT;
    ScreenOrientation _orientation = ScreenOrientation::LandscapeLeft;
    std::shared_ptr<const Image> _frame;
};

} // namespace velmor::engine
