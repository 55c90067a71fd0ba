/*
 * Breaks a text into lines that fit a width and positions them, using an outline face or, when
 * none is given, the built-in bitmap font. make fixes the line height, splits the text at line
 * breaks and sends each paragraph through breakOutline or breakBitmap. Both turn it into units
 * with an advance, let breakUnits choose the breaks and append to the shared line and glyph lists,
 * where a glyph names its line by index. place runs last, since vertical centering needs the final
 * line count.
 */
#include "ui/TextLayout.h"

#include "ui/BitmapFont.h"

#include <algorithm>
#include <cmath>

namespace velmor::ui {
namespace {

bool isSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == 0x3000;
}

// Ideographs, kana, hangul and their punctuation: a line may break on either side of them.
bool isWide(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Punctuation that must not begin a line.
bool closes(char32_t c) {
    static constexpr char32_t CLOSING[] = {U'，', U'。', U'、', U'！', U'？', U'；', U'：', U'）',
                                           U'】', U'」', U'』', U'》', U'〉', U',',  U'.',  U'!',
                                           U'?',  U';',  U':',  U')',  U']',  U'}',  U'%'};
    return std::find(std::begin(CLOSING), std::end(CLOSING), c) != std::end(CLOSING);
}

// The smallest piece that breaking moves as a whole: one cluster of shaped glyphs, or one bitmap
// character.
struct Unit {
    char32_t ch = 0;
    float advance = 0;
    std::size_t firstGlyph = 0, glyphCount = 0;
};

struct Breaker {
    // Each unit's glyphs with their pen offset inside the unit.
    std::vector<std::pair<std::uint32_t, float>> glyphs;
    std::vector<Unit> units;
    float spacing = 0; // the empty column after each bitmap glyph, not counted at a line's end
};

} // namespace

// Measures the face at a probe size and scales in proportion: if ascender plus descender is 80 at
// 64, a line height of 40 gives 40 * 64 / 80 = 32. The minimum of 1 prevents a division by zero.
int TextLayout::pixelSizeFor(const FontFace &face, int lineHeight) {
    constexpr int PROBE = 64;
    FontFace::Metrics m = face.metrics(PROBE);
    int extent = std::max(m.ascender + m.descender, 1);
    return FontFace::clampSize(lineHeight * PROBE / extent);
}

TextLayout TextLayout::make(FontFace *face, std::string_view text, const Params &params) {
    TextLayout out;
    const int fontSize = std::max(params.fontSize, 1);
    const float scale = params.scale > 0 ? params.scale : 1.0f;
    // UTF-8 takes at most four bytes per character, so this cut bounds the decoding work without
    // losing a character the limit below would keep.
    std::u32string all = BitmapFont::decodeUtf8(text.substr(0, MAX_CHARACTERS * 4));
    if (all.size() > MAX_CHARACTERS)
        all.resize(MAX_CHARACTERS);

    int ascender = 0;
    if (face) {
        out._outline = true;
        out._lineHeight =
            std::max(1, static_cast<int>(std::lround(BitmapFont::CELL_HEIGHT * fontSize * scale)));
        out._pixelSize = pixelSizeFor(*face, out._lineHeight);
        FontFace::Metrics m = face->metrics(out._pixelSize);
        // Spare line height is split above and below: a height of 40 with ascender 28 and
        // descender 8 puts the baseline at 28 + 2 = 30.
        ascender = m.ascender + std::max(0, out._lineHeight - m.ascender - m.descender) / 2;
    } else {
        out._bitmapScale = std::max(1, static_cast<int>(std::lround(fontSize * scale)));
        out._lineHeight = BitmapFont::CELL_HEIGHT * out._bitmapScale;
        ascender = BitmapFont::GLYPH_HEIGHT * out._bitmapScale;
    }

    std::u32string paragraph;
    // An empty paragraph still yields a line, so blank lines keep their height and a final line
    // break adds an empty last line.
    auto flush = [&] {
        if (face)
            out.breakOutline(*face, paragraph, params.width);
        else
            out.breakBitmap(paragraph, params.width);
        paragraph.clear();
    };
    for (char32_t c : all) {
        if (c == U'\n')
            flush();
        else if (c != U'\r')
            paragraph.push_back(c);
    }
    flush();
    out.place(params, ascender);
    return out;
}

namespace {

// Greedy breaking over units; calls emit(first, end) for each line's units.
template <typename Emit> void breakUnits(const Breaker &b, float maxWidth, Emit emit) {
    const auto &u = b.units;
    std::size_t start = 0, lastBreak = 0;
    float x = 0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        if (i > start && !closes(u[i].ch) &&
            (isSpace(u[i - 1].ch) || isWide(u[i - 1].ch) || isWide(u[i].ch)))
            lastBreak = i;
        // Spaces may hang over the edge and do not wrap. Requiring i > start gives a wrapped line
        // at least one unit, so a unit wider than the field cannot stall the loop.
        if (i > start && !isSpace(u[i].ch) && x + u[i].advance - b.spacing > maxWidth) {
            // Without a break point the word is split here. In "ab cde" with width 5, advances of
            // 1 and no spacing, e overflows; the line ends before c, and c and d carry over with x
            // = 2.
            std::size_t at = lastBreak > start ? lastBreak : i;
            emit(start, at);
            start = at;
            lastBreak = start;
            x = 0;
            for (std::size_t k = start; k < i; ++k)
                x += u[k].advance;
        }
        x += u[i].advance;
    }
    emit(start, u.size());
}

} // namespace

void TextLayout::breakOutline(FontFace &face, const std::u32string &paragraph, float maxWidth) {
    Breaker b;
    auto shaped = face.shape(paragraph, _pixelSize);
    for (std::size_t i = 0; i < shaped.size();) {
        Unit unit;
        unit.ch = shaped[i].cluster < paragraph.size() ? paragraph[shaped[i].cluster] : U' ';
        unit.firstGlyph = b.glyphs.size();
        std::uint32_t cluster = shaped[i].cluster;
        // Glyphs sharing a cluster, such as a base letter and its mark, stay in one unit so that
        // no break separates them.
        for (; i < shaped.size() && shaped[i].cluster == cluster; ++i) {
            b.glyphs.emplace_back(shaped[i].glyph, unit.advance + shaped[i].offsetX);
            unit.advance += shaped[i].advance;
            ++unit.glyphCount;
        }
        b.units.push_back(unit);
    }
    auto emit = [&](std::size_t first, std::size_t end) {
        Line line;
        int index = static_cast<int>(_lines.size());
        float pen = 0;
        for (std::size_t k = first; k < end; ++k) {
            const Unit &unit = b.units[k];
            for (std::size_t g = 0; g < unit.glyphCount; ++g) {
                const auto &[id, offset] = b.glyphs[unit.firstGlyph + g];
                _glyphs.push_back({id, pen + offset, index});
            }
            pen += unit.advance;
            // Width stops at the last unit that is not a space, so trailing spaces do not shift
            // centered or right-aligned lines.
            if (!isSpace(unit.ch))
                line.width = pen;
        }
        _lines.push_back(line);
    };
    breakUnits(b, maxWidth, emit);
}

void TextLayout::breakBitmap(const std::u32string &paragraph, float maxWidth) {
    Breaker b;
    const float cell = static_cast<float>(BitmapFont::CELL_WIDTH * _bitmapScale);
    b.spacing = static_cast<float>(_bitmapScale);
    for (char32_t c : paragraph)
        b.units.push_back({c, cell, 0, 1});
    auto emit = [&](std::size_t first, std::size_t end) {
        Line line;
        int index = static_cast<int>(_lines.size());
        float pen = 0;
        for (std::size_t k = first; k < end; ++k) {
            _glyphs.push_back({static_cast<std::uint32_t>(b.units[k].ch), pen, index});
            pen += cell;
            // With a cell of 12 and a gap of 2, three characters measure 36 - 2 = 34.
            if (!isSpace(b.units[k].ch))
                line.width = pen - b.spacing;
        }
        _lines.push_back(line);
    };
    breakUnits(b, maxWidth, emit);
}

void TextLayout::place(const Params &params, int ascender) {
    int count = static_cast<int>(_lines.size());
    int block = count * _lineHeight - (_outline ? 0 : _bitmapScale);
    // A block taller than the field gives a negative top, so it overflows both ends alike: height
    // 50 and block 60 give -5.
    int top = params.centerVertically
                  ? static_cast<int>(std::floor((params.height - static_cast<float>(block)) / 2))
                  : 0;
    for (int i = 0; i < count; ++i) {
        Line &line = _lines[i];
        line.left = params.align == TextAlign::Left ? 0
                    : params.align == TextAlign::Center
                        ? std::floor((params.width - line.width) / 2)
                        : params.width - line.width;
        line.baseline = top + i * _lineHeight + ascender;
    }
}

} // namespace velmor::ui
