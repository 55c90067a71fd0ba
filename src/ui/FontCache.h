#pragma once
// Glyph masks of the built-in font, scaled to the sizes in use. A reset of the game clears it
// with the packages; the next draw builds what it needs again.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace velmor::ui {

class FontCache {
public:
    // Bounds the cache so that text in many sizes and scripts cannot grow it without end.
    static constexpr std::size_t MAX_ENTRIES = 4096;

    struct Mask {
        int width = 0, height = 0;
        std::vector<std::uint8_t> on; // width * height, 1 where the glyph has a pixel
    };

    const Mask &glyph(char32_t codepoint, int scale);
    void clear() { _masks.clear(); }
    std::size_t size() const { return _masks.size(); }

private:
    std::map<std::pair<char32_t, int>, Mask> _masks;
};

} // namespace velmor::ui
