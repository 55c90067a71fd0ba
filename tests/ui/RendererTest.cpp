/*
 * Draws small trees of UI objects into an image and checks single pixels: stacking order,
 * clipping, blending, text, buttons and lists. Most drawing tests build a root, pass it to draw
 * for a fresh frame and read it through at(), which counts y from the top. The last one reads the
 * picture directly, to pin down its row and byte order. The font cache, the text layout and the
 * bitmap font are also tested on their own, since drawn text rests on them.
 */
#include "ui/Renderer.h"

#include "ui/BitmapFont.h"
#include "ui/GButton.h"
#include "ui/GGraph.h"
#include "ui/GList.h"
#include "ui/GRoot.h"
#include "ui/GTextField.h"

#include "PixelProbe.h"

#include <gtest/gtest.h>

using namespace velmor::ui;
using namespace velmor::ui::test;

namespace {

constexpr Rgb BLACK{0, 0, 0}, WHITE{255, 255, 255}, RED{255, 0, 0}, BLUE{0, 0, 255};

std::shared_ptr<GGraph> rect(float x, float y, float w, float h, Color fill) {
    auto g = GGraph::create();
    g->setPosition(x, y);
    g->setSize(w, h);
    g->setFill(fill);
    return g;
}

velmor::engine::Image draw(const GComponent &root, int w, int h) {
    FontCache fonts;
    Renderer renderer(fonts);
    velmor::engine::Image frame(w, h);
    // No background is passed, so the tests expect black wherever nothing is painted.
    renderer.render(root, frame);
    return frame;
}

} // namespace

TEST(RendererTest, LaterChildrenCoverEarlierOnes) {
    auto root = GRoot::create(10, 10);
    root->addChild(rect(0, 0, 6, 6, 0xFFFF0000));
    root->addChild(rect(3, 3, 6, 6, 0xFF0000FF));
    // Added last but at index 0, so it lies beneath the other two: the order among the children
    // decides, not the time of adding.
    root->addChildAt(rect(0, 0, 10, 10, 0xFFFFFFFF), 0);
    auto f = draw(*root, 10, 10);
    EXPECT_EQ(at(f, 1, 1), RED);
    EXPECT_EQ(at(f, 4, 4), BLUE);
    EXPECT_EQ(at(f, 9, 9), WHITE);
    // The blue square covers 3 to 8 on both axes, so (8, 8) is its last pixel and (9, 9) already
    // shows the white below.
    EXPECT_EQ(at(f, 8, 8), BLUE);
}

TEST(RendererTest, HiddenAndOffscreenPartsAreNotDrawn) {
    auto root = GRoot::create(10, 10);
    auto hidden = rect(0, 0, 10, 10, 0xFFFF0000);
    hidden->setVisible(false);
    root->addChild(hidden);
    root->addChild(rect(-5, -5, 7, 7, 0xFF0000FF)); // partly outside: clipped, no crash
    auto f = draw(*root, 10, 10);
    EXPECT_EQ(at(f, 1, 1), BLUE);
    // The square starts at -5 and is 7 wide, so it ends before pixel 2. Clipping must cut off the
    // outside part without shifting the rest.
    EXPECT_EQ(at(f, 2, 2), BLACK);
    EXPECT_EQ(at(f, 5, 5), BLACK);
}

TEST(RendererTest, TranslucentFillsBlend) {
    auto root = GRoot::create(4, 4);
    root->addChild(rect(0, 0, 4, 4, 0xFFFFFFFF));
    root->addChild(rect(0, 0, 2, 4, 0x80000000));
    root->addChild(rect(2, 0, 2, 4, 0x00FF0000)); // alpha 0 draws nothing
    auto f = draw(*root, 4, 4);
    // Black with alpha 128 leaves 255 * (255 - 128) / 255 = 127 of the white.
    EXPECT_EQ(at(f, 0, 0), (Rgb{127, 127, 127}));
    EXPECT_EQ(at(f, 3, 0), WHITE);
}

TEST(RendererTest, TextDrawsTheGlyphsOfTheBuiltInFont) {
    auto root = GRoot::create(20, 10);
    auto text = GTextField::create();
    text->setSize(20, 10);
    text->setText("A");
    text->setColor(0xFFFFFFFF);
    root->addChild(text);
    auto f = draw(*root, 20, 10);
    for (int y = 0; y < BitmapFont::GLYPH_HEIGHT; ++y) {
        for (int x = 0; x < BitmapFont::CELL_WIDTH; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            // Works both ways: a set font pixel must be white and an unset one must not be.
            EXPECT_EQ(at(f, x, y) == WHITE, BitmapFont::pixel(U'A', x, y));
        }
    }
    // Scaled twice, each font pixel covers 2x2.
    text->setFontSize(2);
    f = draw(*root, 20, 10);
    EXPECT_EQ(at(f, 2, 0), WHITE); // the apex of A
    EXPECT_EQ(at(f, 3, 1), WHITE);
    EXPECT_EQ(at(f, 0, 0), BLACK);
}

TEST(RendererTest, TextWrapsAndAligns) {
    // A glyph is 5 wide with a gap of 1, and the gap after the last one doesn't count: four need 4
    // * 6 - 1 = 23 pixels, five would need 29. The line break in the text starts a new line as
    // well.
    auto lines = Renderer::layoutText("abcdefgh\nxy", 1, 23); // 4 glyphs fit in 23 pixels
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], U"abcd");
    EXPECT_EQ(lines[1], U"efgh");
    EXPECT_EQ(lines[2], U"xy");
    // At scale 2 a cell is 12 wide: 2 * 12 less the last gap of 2 is 22.
    EXPECT_EQ(Renderer::textWidth(U"ab", 2), 22);

    auto root = GRoot::create(30, 8);
    auto text = GTextField::create();
    text->setSize(30, 8);
    // No colour is set in this test, so the white expected below also depends on the field's
    // default.
    text->setText("I");
    text->setAlign(TextAlign::Right);
    root->addChild(text);
    auto f = draw(*root, 30, 8);
    EXPECT_EQ(at(f, 27, 0), WHITE); // "I" top bar ends one column before the right edge
    EXPECT_EQ(at(f, 2, 0), BLACK);
}

TEST(RendererTest, ButtonShowsFillOutlineAndCentredTitle) {
    auto root = GRoot::create(40, 20);
    auto button = GButton::create();
    button->setSize(40, 20);
    // The colours are fill, outline and title, in that order.
    button->setColors(0xFF0000FF, 0xFFFF0000, 0xFFFFFFFF);
    button->setTitle("I");
    root->addChild(button);
    auto f = draw(*root, 40, 20);
    EXPECT_EQ(at(f, 0, 0), RED);
    // The last pixel of the 40x20 button: the outline is drawn inside its size, not around it.
    EXPECT_EQ(at(f, 39, 19), RED);
    EXPECT_EQ(at(f, 3, 3), BLUE);
    // "I" is 5 wide and 7 high: centred it starts at x 17, y 6; its stem is column 2.
    EXPECT_EQ(at(f, 19, 9), WHITE);
}

TEST(RendererTest, ListsClipTheirItems) {
    auto root = GRoot::create(20, 20);
    auto list = GList::create();
    // Half the height of the item below, so its lower five rows must be cut off at the list's
    // edge.
    list->setSize(20, 5);
    list->setItemFactory([](const std::string &) -> std::shared_ptr<GObject> {
        auto item = GComponent::create();
        item->setSize(20, 10);
        item->setBackground(0xFFFF0000);
        return item;
    });
    list->setDefaultItem("ui://X/Item");
    list->addItemFromPool();
    root->addChild(list);
    auto f = draw(*root, 20, 20);
    EXPECT_EQ(at(f, 5, 4), RED);
    EXPECT_EQ(at(f, 5, 5), BLACK);
}

TEST(FontCacheTest, KeepsScaledGlyphsUntilCleared) {
    FontCache fonts;
    const auto &mask = fonts.glyph(U'A', 3);
    EXPECT_EQ(mask.width, 15);
    EXPECT_EQ(mask.height, 21);
    // Row 1, column 6 of the scaled mask; divided by the scale of 3 that is font row 0, column 2.
    EXPECT_EQ(mask.on[1 * 15 + 6], 1); // font pixel (2, 0), the apex
    fonts.glyph(U'A', 3);
    fonts.glyph(U'A', 1);
    // Three requests leave two entries: a glyph is kept per character and scale, and asking for
    // the same pair again adds nothing.
    EXPECT_EQ(fonts.size(), 2u);
    fonts.clear();
    EXPECT_EQ(fonts.size(), 0u);
}

TEST(BitmapFontTest, DecodesUtf8AndMarksBrokenBytes) {
    // Covers sequences of one, two, three and four bytes in a single string.
    EXPECT_EQ(BitmapFont::decodeUtf8("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"),
              (std::u32string{U'a', 0xE9, 0x4E2D, 0x1F600}));
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    EXPECT_EQ(BitmapFont::decodeUtf8("\xFF"
                                     "b"),
              (std::u32string{BitmapFont::REPLACEMENT, U'b'}));
    // The broken sequence gives one replacement for each of its two bytes, not one for the whole.
    EXPECT_EQ(BitmapFont::decodeUtf8("\xE4\xB8"), // cut short at the end
              (std::u32string{BitmapFont::REPLACEMENT, BitmapFont::REPLACEMENT}));
    // Just the lead byte is replaced; the b that should have continued it is kept as a character
    // of its own.
    EXPECT_EQ(BitmapFont::decodeUtf8("\xC3"
                                     "b"),
              (std::u32string{BitmapFont::REPLACEMENT, U'b'}));
}

TEST(BitmapFontTest, OtherCharactersDrawAsABox) {
    for (int y = 0; y < BitmapFont::GLYPH_HEIGHT; ++y) {
        EXPECT_TRUE(BitmapFont::pixel(0x4E2D, 0, y));
        EXPECT_TRUE(BitmapFont::pixel(0x4E2D, 4, y));
    }
    // The middle of the box is empty. The same pixel is unset for a space, which is blank instead
    // of a box, and set for the bar, so it tells the three apart.
    EXPECT_FALSE(BitmapFont::pixel(0x4E2D, 2, 3));
    EXPECT_FALSE(BitmapFont::pixel(U' ', 2, 3));
    EXPECT_TRUE(BitmapFont::pixel(U'|', 2, 3));
}

TEST(RendererTest, PictureRowsRunBottomUpLikeTheFrameBuffer) {
    auto root = GRoot::create(4, 3);
    root->addChild(rect(0, 0, 4, 1, 0x80FF0000)); // the UI's top row, half transparent
    FontCache fonts;
    Renderer renderer(fonts);
    velmor::engine::Image picture(4, 3, velmor::engine::PixelFormat::RGBA32);
    renderer.render(*root, picture, 0xFF0000FF);
    // Row 0 of the picture is the bottom of the screen.
    EXPECT_EQ(picture.getPixel32(0, 0), (velmor::engine::Color32{0, 0, 255, 255}));
    // Half-transparent red over opaque blue gives 128 red and 127 blue, and the result stays
    // opaque. Row 2 is the top of this picture of three rows.
    EXPECT_EQ(picture.getPixel32(3, 2), (velmor::engine::Color32{128, 0, 127, 255}));
    const std::uint8_t *bottomRow = picture.data();
    // The raw bytes start with the bottom row, in the order red, green, blue, alpha, so byte 2 is
    // the blue channel.
    EXPECT_EQ(bottomRow[2], 255);
    EXPECT_EQ(bottomRow[0], 0);
}
