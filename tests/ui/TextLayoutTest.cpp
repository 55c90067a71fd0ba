// Line breaking and alignment with the system's outline font, and the choice of font: the one the
// "font" setting names, the system's, or the bitmap font with one warning.
#include "ui/TextLayout.h"

#include "engine/Debug.h"
#include "ui/BitmapFont.h"
#include "ui/FontFace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace velmor;
using namespace velmor::ui;

namespace {

// The font is opened on the first call and kept for the whole run, so the tests share one face.
// They hand face.get() to the layout as a plain pointer, which the static copy keeps valid. A
// failed opening is kept too, so each caller asserts the result before using it.
std::shared_ptr<FontFace> systemFace() {
    static std::shared_ptr<FontFace> face = FontFace::openDefault("");
    return face;
}

// The text of each line, by the characters the glyphs came from (one glyph per character in
// these texts).
std::vector<std::u32string> lineTexts(const TextLayout &layout, const std::u32string &text) {
    std::vector<std::u32string> lines(layout.lines().size());
    std::size_t k = 0;
    for (const auto &g : layout.glyphs()) {
        // A line break in the text has no glyph, so it is stepped over to keep k on the character
        // the glyph came from. With "a\nb", k goes from 1 to 2 before the second glyph, and b
        // lands in the second line.
        while (k < text.size() && text[k] == U'\n')
            ++k;
        // If there were more glyphs than characters, the surplus would be dropped here instead of
        // reading past the end of the text.
        if (k < text.size())
            lines[g.line].push_back(text[k++]);
    }
    return lines;
}

std::u32string decode(const std::string &text) {
    return BitmapFont::decodeUtf8(text);
}

TextLayout::Params field(float width, TextAlign align = TextAlign::Left) {
    TextLayout::Params p;
    p.fontSize = 2;
    p.width = width;
    p.height = 200;
    p.align = align;
    return p;
}

} // namespace

TEST(TextLayoutTest, LinesBreakBetweenWordsAndBetweenChineseCharacters) {
    auto face = systemFace();
    ASSERT_TRUE(face) << "./run setup installs a font for Chinese text";
    // The width of one Chinese character decides the fields below.
    float han = TextLayout::make(face.get(), "你", field(1000)).lines()[0].width;
    // The fields below are multiples of this width, so a missing or tiny glyph would make every
    // expected break meaningless.
    ASSERT_GT(han, 8);
    struct Case {
        const char *name;
        std::string text;
        float width;
        std::vector<std::u32string> lines;
    };
    // The punctuation case shows the rule at work: 5.5 widths have room for five characters, but
    // then the comma would start the second line. The fifth character therefore moves down with
    // it, leaving four on the first line.
    const Case cases[] = {
        {"fits on one line", "OK", 1000, {U"OK"}},
        {"break at the space", "hello world", han * 4, {U"hello ", U"world"}},
        {"a long word breaks where it must", "abcdefghijklmnopqrstuvwxyz", han * 3, {}},
        {"between Chinese characters", "正在检查资源", han * 3.5f, {U"正在检", U"查资源"}},
        {"never before closing punctuation",
         "请检查网络，谢谢",
         han * 5.5f,
         {U"请检查网", U"络，谢谢"}},
        {"a line break always breaks", "a\nb", 1000, {U"a", U"b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto layout = TextLayout::make(face.get(), c.text, field(c.width));
        // Half a pixel of tolerance absorbs rounding in the summed advances.
        for (const auto &line : layout.lines())
            EXPECT_LE(line.width, c.width + 0.5f);
        // An empty list means the exact break depends on the font's letter widths, so only the
        // fact that the word was split is checked.
        if (c.lines.empty()) {
            EXPECT_GE(layout.lines().size(), 2u);
            continue;
        }
        EXPECT_EQ(lineTexts(layout, decode(c.text)), c.lines);
    }
}

TEST(TextLayoutTest, LinesAlignInsideTheirFieldAndFillTheDesignedHeight) {
    auto face = systemFace();
    ASSERT_TRUE(face);
    for (TextAlign align : {TextAlign::Left, TextAlign::Center, TextAlign::Right}) {
        SCOPED_TRACE(static_cast<int>(align));
        auto layout = TextLayout::make(face.get(), "资源", field(300, align));
        ASSERT_EQ(layout.lines().size(), 1u);
        const auto &line = layout.lines()[0];
        float expected = align == TextAlign::Left     ? 0
                         : align == TextAlign::Center ? std::floor((300 - line.width) / 2)
                                                      : 300 - line.width;
        EXPECT_FLOAT_EQ(line.left, expected);
        // A font size is the bitmap font's scale: 8 pixels a line per step, with either font.
        EXPECT_EQ(layout.lineHeight(), 16);
        auto bitmap = TextLayout::make(nullptr, "ab", field(300, align));
        EXPECT_EQ(bitmap.lineHeight(), 16);
    }
    auto scaled = field(300);
    // The scale multiplies the designed height: size 2 gives 16 pixels, and 16 * 2.5 = 40.
    scaled.scale = 2.5f;
    EXPECT_EQ(TextLayout::make(face.get(), "x", scaled).lineHeight(), 40);
}

TEST(TextLayoutTest, WithoutAFaceTheBitmapFontLaysOut) {
    auto layout = TextLayout::make(nullptr, "abcdefgh", field(47));
    EXPECT_FALSE(layout.outline());
    EXPECT_EQ(layout.bitmapScale(), 2);
    ASSERT_EQ(layout.lines().size(), 2u); // 4 cells of 12 pixels fit 47, less the last spacing
    // Four cells of 12 make 48, less the 2 pixels of spacing after the last letter. A fifth cell
    // would need 58, so the eight letters split four and four.
    EXPECT_EQ(layout.lines()[0].width, 46);
    ASSERT_EQ(layout.glyphs().size(), 8u);
    // Without a face, a glyph's id is the character code itself rather than an index into a font
    // file.
    EXPECT_EQ(layout.glyphs()[0].id, static_cast<std::uint32_t>(U'a'));
}

TEST(FontFaceTest, TheConfiguredFontWinsAndAnUnusableOneFallsBackWithOneWarning) {
    auto [systemFile, index] = FontFace::findSystemFont();
    ASSERT_FALSE(systemFile.empty());
    std::vector<std::string> log;
    engine::Debug::setOutput(
        [&](engine::LogType, const std::string &text) { log.push_back(text); });

    auto chosen = FontFace::openDefault(systemFile);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->path(), systemFile);
    EXPECT_TRUE(log.empty());

    auto junk = std::filesystem::temp_directory_path() / "velmor-not-a-font.ttf";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the loop opens the file.
    std::ofstream(junk) << "not a font";
    struct Case {
        const char *name;
        std::string path;
    };
    for (const Case &c :
         {Case{"missing file", "/nonexistent/font.ttf"}, Case{"not a font", junk.string()}}) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the count below covers one opening only.
        log.clear();
        auto face = FontFace::openDefault(c.path);
        ASSERT_TRUE(face);
        // The fallback must give a working face, and the single warning must name the path that
        // failed, not the font used instead.
        EXPECT_EQ(face->path(), systemFile);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(c.path), std::string::npos) << log[0];
    }
    std::filesystem::remove(junk);
    // The function set above writes to the local log, which dies with this test, so later messages
    // must no longer reach it.
    engine::Debug::setOutput({});
    std::string why;
    // Unlike openDefault, open does not fall back: it returns null and puts the reason in the
    // string.
    EXPECT_FALSE(FontFace::open("/nonexistent/font.ttf", &why));
    EXPECT_FALSE(why.empty());
}

TEST(FontFaceTest, ChineseAndLatinHaveGlyphsAndShapeLeftToRight) {
    auto face = systemFace();
    ASSERT_TRUE(face);
    for (char32_t c : {U'A', U'9', U'你', U'资', U'。'})
        EXPECT_TRUE(face->hasGlyph(c)) << static_cast<std::uint32_t>(c);
    auto run = face->shape(U"A你", 16);
    ASSERT_EQ(run.size(), 2u);
    // Glyph 0 is the font's placeholder for a missing character, so a nonzero id proves that a
    // real shape was found.
    EXPECT_NE(run[0].glyph, 0u);
    EXPECT_NE(run[1].glyph, 0u);
    // The cluster is the position in the input that the glyph came from, here the second
    // character.
    EXPECT_EQ(run[1].cluster, 1u);
    EXPECT_GT(run[0].advance, 4);
    auto mask = face->rasterize(run[1].glyph, 16);
    EXPECT_GT(mask.width, 8);
    EXPECT_GT(mask.height, 8);
    // Anti-aliased: coverage between none and full occurs.
    bool partial = false;
    // Looks for at least one value strictly between 0 and 255; a mask of only empty and full
    // pixels would leave partial false.
    for (auto a : mask.alpha)
        partial = partial || (a > 0 && a < 255);
    EXPECT_TRUE(partial);
}
