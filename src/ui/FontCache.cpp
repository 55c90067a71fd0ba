/*
 * Keeps three stores for text drawing, filled on demand: enlarged bitmap-font masks, pixman
 * coverage images and finished text layouts. A lookup builds a key, returns a hit, or else makes
 * the entry and returns a reference into the map. Bitmap glyphs go through glyph() and store(),
 * outline glyphs through FontFace::rasterize and store(). A store at its bound is emptied before
 * the new entry goes in, so a returned reference may end at the next miss, clear() or setFace();
 * finish with it before asking for another.
 */
#include "ui/FontCache.h"

#include "ui/BitmapFont.h"

#include <pixman.h>

#include <cstring>

namespace velmor::ui {
namespace {

constexpr std::uint64_t OUTLINE = 1ull << 63;

// Packs the glyph into the low 32 bits and the size above it, so glyph 65 at size 16 gives 16 <<
// 32 | 65. The top bit keeps a face's glyph ids apart from the bitmap font's codepoints, which
// share the same map.
std::uint64_t key(std::uint32_t glyph, int size, bool outline) {
    return (outline ? OUTLINE : 0) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(size)) << 32 | glyph;
}

const FontCache::Coverage EMPTY;

} // namespace

FontCache::~FontCache() {
    dropCoverage();
}

// Glyph ids and layouts belong to the face they came from, so none may survive the change.
void FontCache::setFace(std::shared_ptr<FontFace> face) {
    _face = std::move(face);
    clear();
}

// The map holds bare pixman pointers, so each reference must be released before the entries go;
// _coverage.clear() alone would leak the images.
void FontCache::dropCoverage() {
    for (auto &[k, c] : _coverage) {
        if (c.image)
            pixman_image_unref(c.image);
    }
    _coverage.clear();
    _coverageBytes = 0;
}

void FontCache::clear() {
    _masks.clear();
    dropCoverage();
    _layouts.clear();
}

const FontCache::Mask &FontCache::glyph(char32_t codepoint, int scale) {
    if (scale < 1)
        scale = 1;
    auto k = std::make_pair(codepoint, scale);
    if (auto it = _masks.find(k); it != _masks.end())
        return it->second;
    if (_masks.size() >= MAX_ENTRIES)
        _masks.clear();
    Mask mask;
    mask.width = BitmapFont::GLYPH_WIDTH * scale;
    mask.height = BitmapFont::GLYPH_HEIGHT * scale;
    mask.on.resize(static_cast<std::size_t>(mask.width) * mask.height);
    for (int y = 0; y < mask.height; ++y) {
        for (int x = 0; x < mask.width; ++x) {
            // Integer division repeats each source pixel scale times both ways: at scale 3,
            // columns 0 to 2 read source column 0.
            mask.on[static_cast<std::size_t>(y) * mask.width + x] =
                BitmapFont::pixel(codepoint, x / scale, y / scale) ? 1 : 0;
        }
    }
    return _masks.emplace(k, std::move(mask)).first->second;
}

// Copies tightly packed, top-first alpha into a new image. A null alpha or zero size is stored
// too, with a null image, so a blank glyph is not built again on every draw.
const FontCache::Coverage &FontCache::store(std::uint64_t k, int width, int height, int left,
                                            int top, const std::uint8_t *alpha) {
    // Rows are padded to whole 32-bit words, as pixman lays out an a8 image: width 13 gives stride
    // 16.
    std::size_t stride = (static_cast<std::size_t>(width) + 3) & ~std::size_t(3);
    std::size_t bytes = stride * static_cast<std::size_t>(height);
    if (_coverage.size() >= MAX_ENTRIES || _coverageBytes + bytes > MAX_GLYPH_BYTES)
        dropCoverage();
    Coverage c;
    c.width = width;
    c.height = height;
    c.left = left;
    c.top = top;
    if (width > 0 && height > 0 && alpha) {
        c.image =
            pixman_image_create_bits(PIXMAN_a8, width, height, nullptr, static_cast<int>(stride));
        if (c.image) {
            auto *bits = reinterpret_cast<std::uint8_t *>(pixman_image_get_data(c.image));
            // Top row first in, bottom row first out: the frame buffer's rows run bottom-up.
            for (int y = 0; y < height; ++y)
                std::memcpy(bits + stride * static_cast<std::size_t>(height - 1 - y),
                            alpha + static_cast<std::size_t>(y) * width,
                            static_cast<std::size_t>(width));
            _coverageBytes += bytes;
        }
    }
    return _coverage.emplace(k, c).first->second;
}

const FontCache::Coverage &FontCache::bitmapGlyph(char32_t codepoint, int scale) {
    if (scale < 1)
        scale = 1;
    std::uint64_t k = key(static_cast<std::uint32_t>(codepoint), scale, false);
    if (auto it = _coverage.find(k); it != _coverage.end())
        return it->second;
    const Mask &mask = glyph(codepoint, scale);
    std::vector<std::uint8_t> alpha(mask.on.size());
    for (std::size_t i = 0; i < alpha.size(); ++i)
        alpha[i] = mask.on[i] ? 255 : 0;
    // Left 0 and top equal to the height stand the whole cell on the baseline at the pen.
    return store(k, mask.width, mask.height, 0, mask.height, alpha.data());
}

const FontCache::Coverage &FontCache::outlineGlyph(std::uint32_t glyph, int pixelSize) {
    if (!_face)
        return EMPTY;
    std::uint64_t k = key(glyph, pixelSize, true);
    if (auto it = _coverage.find(k); it != _coverage.end())
        return it->second;
    FontFace::Mask mask = _face->rasterize(glyph, pixelSize);
    return store(k, mask.width, mask.height, mask.left, mask.top,
                 mask.alpha.empty() ? nullptr : mask.alpha.data());
}

const TextLayout &FontCache::layout(const std::string &text, const TextLayout::Params &p) {
    // The parameters' raw bytes come first and have a fixed length, so the text after them cannot
    // be confused with them. A new parameter that affects the layout must be added here, or texts
    // differing only in it would share one entry.
    std::string k;
    k.reserve(text.size() + 24);
    auto put = [&k](const void *v, std::size_t n) { k.append(static_cast<const char *>(v), n); };
    put(&p.fontSize, sizeof p.fontSize);
    put(&p.scale, sizeof p.scale);
    put(&p.width, sizeof p.width);
    put(&p.height, sizeof p.height);
    put(&p.align, sizeof p.align);
    put(&p.centerVertically, sizeof p.centerVertically);
    k += text;
    if (auto it = _layouts.find(k); it != _layouts.end())
        return it->second;
    if (_layouts.size() >= MAX_LAYOUTS)
        _layouts.clear();
    return _layouts.emplace(std::move(k), TextLayout::make(_face.get(), text, p)).first->second;
}

} // namespace velmor::ui
