#pragma once
// The toolkit's own 5x7 pixel font for printable ASCII. Every other character draws as a box.
// Glyphs sit in a 6x8 cell (one column and one row of spacing) and scale by whole pixels.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::ui {

class BitmapFont {
public:
    static constexpr int GLYPH_WIDTH = 5;
    static constexpr int GLYPH_HEIGHT = 7;
    static constexpr int CELL_WIDTH = 6;
    static constexpr int CELL_HEIGHT = 8;
    static constexpr char32_t REPLACEMENT = 0xFFFD;

    // Seven rows, bit 4 the leftmost pixel.
    static const std::uint8_t *glyph(char32_t codepoint);
    static bool pixel(char32_t codepoint, int x, int y);
    // Malformed sequences decode as REPLACEMENT, one per bad byte.
    static std::u32string decodeUtf8(std::string_view text);
};

} // namespace velmor::ui
