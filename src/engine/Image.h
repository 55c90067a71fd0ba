#pragma once
// An RGB or RGBA picture in memory with pixel access and bilinear sampling.
//
// Rows run bottom-up: (0, 0) is the bottom-left pixel, as in the frame buffer, and row 0 is the
// last row of an encoded file. Colours come as bytes (Color32) or as floats 0..1 (Color); a float
// colour is stored rounded to the nearest byte.

#include <cstdint>
#include <vector>

namespace velmor::engine {

enum class PixelFormat { RGB24, RGBA32 };

struct Color32 {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Color32 &) const = default;
};

struct Color {
    float r = 0, g = 0, b = 0, a = 1;
    bool operator==(const Color &) const = default;

    Color32 toColor32() const;
    static Color fromColor32(Color32 c);
};

class Image {
public:
    Image() = default;
    // Black (and opaque), width and height of 0 or more.
    Image(int width, int height, PixelFormat format = PixelFormat::RGB24);

    int width() const { return _width; }
    int height() const { return _height; }
    PixelFormat format() const { return _format; }
    int channels() const { return _format == PixelFormat::RGBA32 ? 4 : 3; }
    bool empty() const { return _width == 0 || _height == 0; }

    // Coordinates outside the picture are clamped to its edge.
    Color32 getPixel32(int x, int y) const;
    Color getPixel(int x, int y) const;
    // Coordinates outside the picture are ignored.
    void setPixel32(int x, int y, Color32 color);
    void setPixel(int x, int y, Color color);

    // Bilinear sample at normalised coordinates (0..1 across the picture), texel centres at
    // ((i + 0.5) / width, (j + 0.5) / height), clamped at the edges: (0, 0) gives the bottom-left
    // pixel itself.
    Color getPixelBilinear(float u, float v) const;

    // Rows bottom-up, each width × channels bytes, no padding.
    const std::uint8_t *data() const { return _pixels.data(); }
    std::uint8_t *data() { return _pixels.data(); }
    std::size_t byteSize() const { return _pixels.size(); }

    // A copy of a rectangle; parts outside the picture read as clamped edge pixels.
    Image region(int x, int y, int width, int height) const;

private:
    int _width = 0;
    int _height = 0;
    PixelFormat _format = PixelFormat::RGB24;
    std::vector<std::uint8_t> _pixels;
};

} // namespace velmor::engine
