#pragma once
// The renderer's text caches: glyph coverage (outline glyphs from the face, the built-in bitmap
// font's glyphs scaled to the sizes in use) and the layouts of the texts shown. A reset of the
// game clears it with the packages; the next draw builds what it needs again.
//
// Main thread only.

#include "ui/FontFace.h"
#include "ui/TextLayout.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

union pixman_image;

namespace velmor::ui {

class FontCache {
public:
    // Bounds the caches so that text in many sizes and scripts cannot grow them without end;
    // past a bound the cache starts again empty.
    static constexpr std::size_t MAX_ENTRIES = 4096;
    static constexpr std::size_t MAX_GLYPH_BYTES = 16u << 20;
    static constexpr std::size_t MAX_LAYOUTS = 512;

    struct Mask {
        int width = 0, height = 0;
        std::vector<std::uint8_t> on; // width * height, 1 where the glyph has a pixel
    };

    // A glyph as the renderer composites it: an 8-bit coverage image whose rows run bottom-up
    // like the frame buffer's, placed `left` pixels right of the pen and `top` above the baseline.
    struct Coverage {
        pixman_image *image = nullptr; // null for a glyph with no pixels (a space)
        int width = 0, height = 0, left = 0, top = 0;
    };

    FontCache() = default;
    ~FontCache();
    FontCache(const FontCache &) = delete;
    FontCache &operator=(const FontCache &) = delete;

    // The outline font texts are drawn with; none (the default) draws the built-in bitmap font.
    void setFace(std::shared_ptr<FontFace> face);
    FontFace *face() const { return _face.get(); }

    // The bitmap font's glyph at a whole-pixel scale.
    const Mask &glyph(char32_t codepoint, int scale);
    const Coverage &bitmapGlyph(char32_t codepoint, int scale);
    const Coverage &outlineGlyph(std::uint32_t glyph, int pixelSize);
    const TextLayout &layout(const std::string &text, const TextLayout::Params &params);

    void clear();
    std::size_t size() const { return _masks.size() + _coverage.size(); }

private:
    const Coverage &store(std::uint64_t key, int width, int height, int left, int top,
                          const std::uint8_t *alpha);
    void dropCoverage();

    std::shared_ptr<FontFace> _face;
    std::map<std::pair<char32_t, int>, Mask> _masks;
    std::unordered_map<std::uint64_t, Coverage> _coverage;
    std::size_t _coverageBytes = 0;
    std::unordered_map<std::string, TextLayout> _layouts;
};

} // namespace velmor::ui
