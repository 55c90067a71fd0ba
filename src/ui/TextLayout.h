#pragma once
// Where each glyph of a text goes in its field: lines broken to the field's width (between words,
// and between any two Chinese or Japanese characters, never before closing punctuation; a word
// wider than the field breaks where it must; "\n" always breaks), each line aligned left, centred
// or right, the block at the top or centred in the field's height.
//
// A font size is the built-in bitmap font's pixel scale: a line is 8 x scale pixels high with
// either font, so a layout made for one fits with the other. The outline font is sized so that
// its ascender and descender fill that line.

#include "ui/FontFace.h"
#include "ui/UIPackageFormat.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::ui {

class TextLayout {
public:
    // Longer texts are cut here before layout: nobody reads a megabyte in a text field.
    static constexpr std::size_t MAX_CHARACTERS = 16384;

    struct Glyph {
        std::uint32_t id = 0; // outline glyph id, or the character for the bitmap font
        float x = 0;          // pen position from the field's left edge
        int line = 0;
    };
    struct Line {
        float width = 0;
        float left = 0;   // from the field's left edge, after alignment
        int baseline = 0; // from the field's top edge
    };

    struct Params {
        int fontSize = 1; // the bitmap font's scale
        float scale = 1;  // the content scale of the component it is in
        float width = 0, height = 0;
        TextAlign align = TextAlign::Left;
        bool centerVertically = false;
    };

    static TextLayout make(FontFace *face, std::string_view text, const Params &params);

    bool outline() const { return _outline; }
    int pixelSize() const { return _pixelSize; }     // outline: the em size in pixels
    int bitmapScale() const { return _bitmapScale; } // bitmap: the whole-pixel scale
    int lineHeight() const { return _lineHeight; }
    const std::vector<Glyph> &glyphs() const { return _glyphs; }
    const std::vector<Line> &lines() const { return _lines; }

    // The em size that makes the face's line `lineHeight` pixels high.
    static int pixelSizeFor(const FontFace &face, int lineHeight);

private:
    void breakOutline(FontFace &face, const std::u32string &paragraph, float maxWidth);
    void breakBitmap(const std::u32string &paragraph, float maxWidth);
    void place(const Params &params, int ascender);

    bool _outline = false;
    int _pixelSize = 0;
    int _bitmapScale = 1;
    int _lineHeight = 0;
    std::vector<Glyph> _glyphs;
    std::vector<Line> _lines;
};

} // namespace velmor::ui
