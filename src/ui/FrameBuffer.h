/*
 * Holds a picture as one flat byte array that pixel() and setPixel() address through offset().
 * Both test inside() first, so drawing past an edge is ignored and reading there gives black.
 */
#pragma once
// An RGB picture the renderer draws into: three bytes per pixel, rows top to bottom.

#include <cstdint>
#include <vector>

namespace velmor::ui {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
};

class FrameBuffer {
public:
    // Negative sizes become 0. The pixel array is sized from the members, not the parameters, so
    // _width and _height must stay declared before it. Every pixel starts black.
    FrameBuffer(int width, int height)
        : _width(width < 0 ? 0 : width), _height(height < 0 ? 0 : height),
          _pixels(static_cast<std::size_t>(_width) * _height * 3) {}

    int width() const { return _width; }
    int height() const { return _height; }
    const std::vector<std::uint8_t> &bytes() const { return _pixels; }

    Rgb pixel(int x, int y) const {
        if (!inside(x, y))
            return {};
        const std::uint8_t *p = &_pixels[offset(x, y)];
        return {p[0], p[1], p[2]};
    }
    void setPixel(int x, int y, Rgb color) {
        if (!inside(x, y))
            return;
        std::uint8_t *p = &_pixels[offset(x, y)];
        p[0] = color.r;
        p[1] = color.g;
        p[2] = color.b;
    }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < _width && y < _height; }

private:
    // Does no bounds check; call inside() first. In a picture 10 wide, pixel (2, 1) starts at byte
    // (1 * 10 + 2) * 3 = 36.
    std::size_t offset(int x, int y) const {
        return (static_cast<std::size_t>(y) * _width + x) * 3;
    }

    int _width, _height;
    std::vector<std::uint8_t> _pixels;
};

} // namespace velmor::ui
