#include "ui/FontCache.h"

#include "ui/BitmapFont.h"

namespace velmor::ui {

const FontCache::Mask &FontCache::glyph(char32_t codepoint, int scale) {
    if (scale < 1)
        scale = 1;
    auto key = std::make_pair(codepoint, scale);
    if (auto it = _masks.find(key); it != _masks.end())
        return it->second;
    if (_masks.size() >= MAX_ENTRIES)
        _masks.clear();
    Mask mask;
    mask.width = BitmapFont::GLYPH_WIDTH * scale;
    mask.height = BitmapFont::GLYPH_HEIGHT * scale;
    mask.on.resize(static_cast<std::size_t>(mask.width) * mask.height);
    for (int y = 0; y < mask.height; ++y) {
        for (int x = 0; x < mask.width; ++x) {
            mask.on[static_cast<std::size_t>(y) * mask.width + x] =
                BitmapFont::pixel(codepoint, x / scale, y / scale) ? 1 : 0;
        }
    }
    return _masks.emplace(key, std::move(mask)).first->second;
}

} // namespace velmor::ui
