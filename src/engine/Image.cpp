/*
 * Stores pixels as tightly packed bytes and converts to floats only at the edges of the API. Reads
 * clamp their coordinates and writes drop those outside, and the sampler and region() rely on that
 * clamping instead of checking bounds themselves.
 */
#include "engine/Image.h"

#include <algorithm>
#include <cmath>

namespace velmor::engine {
namespace {

// Rounds to the nearest byte: 0.5 becomes 127.5 and is stored as 128. A byte turned into a float
// by fromColor32() comes back unchanged.
std::uint8_t toByte(float value) {
    float clamped = std::clamp(value, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
}

Color lerp(const Color &a, const Color &b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
            a.a + (b.a - a.a) * t};
}

} // namespace

Color32 Color::toColor32() const {
    return {toByte(r), toByte(g), toByte(b), toByte(a)};
}

Color Color::fromColor32(Color32 c) {
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

// Negative sizes become 0. The bytes start at zero, so RGBA needs each fourth one, from offset 3,
// set to 255 to be opaque.
Image::Image(int width, int height, PixelFormat format)
    : _width(std::max(width, 0)), _height(std::max(height, 0)), _format(format) {
    _pixels.assign(static_cast<std::size_t>(_width) * _height * channels(), 0);
    if (_format == PixelFormat::RGBA32) {
        for (std::size_t i = 3; i < _pixels.size(); i += 4)
            _pixels[i] = 255;
    }
}

// An empty picture has no edge to clamp to and gives opaque black. In an RGB picture 4 wide, (2,
// 1) starts at byte (1 * 4 + 2) * 3 = 18.
Color32 Image::getPixel32(int x, int y) const {
    if (empty())
        return {};
    x = std::clamp(x, 0, _width - 1);
    y = std::clamp(y, 0, _height - 1);
    const std::uint8_t *p =
        _pixels.data() + (static_cast<std::size_t>(y) * _width + x) * channels();
    return {p[0], p[1], p[2], _format == PixelFormat::RGBA32 ? p[3] : std::uint8_t(255)};
}

Color Image::getPixel(int x, int y) const {
    return Color::fromColor32(getPixel32(x, y));
}

void Image::setPixel32(int x, int y, Color32 color) {
    if (x < 0 || y < 0 || x >= _width || y >= _height)
        return;
    std::uint8_t *p = _pixels.data() + (static_cast<std::size_t>(y) * _width + x) * channels();
    p[0] = color.r;
    p[1] = color.g;
    p[2] = color.b;
    if (_format == PixelFormat::RGBA32)
        p[3] = color.a;
}

void Image::setPixel(int x, int y, Color color) {
    setPixel32(x, y, color.toColor32());
}

Color Image::getPixelBilinear(float u, float v) const {
    if (empty())
        return {};
    // The half-pixel shift puts whole numbers on texel centres: with width 4, u = 0.5 gives 1.5,
    // an even mix of columns 1 and 2.
    float px = std::clamp(u * _width - 0.5f, 0.0f, static_cast<float>(_width - 1));
    float py = std::clamp(v * _height - 0.5f, 0.0f, static_cast<float>(_height - 1));
    int x0 = static_cast<int>(std::floor(px));
    int y0 = static_cast<int>(std::floor(py));
    float tx = px - x0, ty = py - y0;
    Color bottom = lerp(getPixel(x0, y0), getPixel(x0 + 1, y0), tx);
    // At the far edges x0 + 1 or y0 + 1 lies outside the picture, and getPixel() clamps it back.
    Color top = lerp(getPixel(x0, y0 + 1), getPixel(x0 + 1, y0 + 1), tx);
    return lerp(bottom, top, ty);
}

Image Image::region(int x, int y, int width, int height) const {
    Image out(width, height, _format);
    for (int j = 0; j < out.height(); ++j) {
        for (int i = 0; i < out.width(); ++i)
            out.setPixel32(i, j, getPixel32(x + i, y + j));
    }
    return out;
}

} // namespace velmor::engine
