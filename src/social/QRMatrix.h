#pragma once
// A QR code rendered into a bit matrix of a requested size: each module a square of whole
// pixels, the symbol centred, no quiet zone, the rest unset. When the requested size is smaller
// than the symbol, the matrix is as large as the symbol (one pixel per module).

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

class QRMatrix {
public:
    // ECI assignment number of UTF-8, announced before byte-mode data.
    static constexpr unsigned UTF8_ECI = 26;
    static constexpr int MARGIN = 0;

    // Error correction level L, automatic version and mask. Throws std::invalid_argument for an
    // empty text and std::runtime_error when the encoder fails (text too long).
    static QRMatrix encode(const std::string &text, int width, int height);

    int width() const { return _width; }
    int height() const { return _height; }
    // Column x, row y; false outside the matrix.
    bool get(int x, int y) const {
        if (x < 0 || y < 0 || x >= _width || y >= _height)
            return false;
        return _bits[static_cast<std::size_t>(y) * _width + x] != 0;
    }
    // Modules per side of the symbol itself.
    int symbolSize() const { return _symbolSize; }

private:
    QRMatrix(int width, int height, int symbolSize)
        : _width(width), _height(height), _symbolSize(symbolSize),
          _bits(static_cast<std::size_t>(width) * height) {}

    int _width, _height, _symbolSize;
    std::vector<std::uint8_t> _bits;
};

} // namespace velmor
