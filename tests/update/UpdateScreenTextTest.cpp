// The update screen as a player reads it: every tip and status the boot check and the hot update
// show is Chinese, drawn with the system's font for Chinese text. No character may come out as
// the font's missing-glyph box, and no text may run past its field (cut off at its edge).
#include "update/Hotupdate.h"
#include "update/VerCheck.h"

#include "engine/Image.h"
#include "ui/FontFace.h"
#include "ui/GComponent.h"
#include "ui/GProgressBar.h"
#include "ui/GTextField.h"
#include "ui/TextLayout.h"
#include "ui/UIToolkit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmor {
namespace {

// Size of both the toolkit's root and the rendered frames. The two have to agree, because field
// rectangles in root coordinates are used directly as pixel positions.
constexpr int W = 1280, H = 720;

struct Case {
    const char *name;
    const char *text;
};

// The texts are the program's own constants, so a reworded tip is checked without a change here.
// The name only labels the case in a failure message.
const Case TIPS[] = {
    {"proxy failed", VerCheck::TIP_PROXY_FAILED},
    {"config stalled", VerCheck::TIP_CONFIG_STALLED},
    {"config failed", VerCheck::TIP_CONFIG_FAILED},
    {"client old", VerCheck::TIP_CLIENT_OLD},
    {"list stalled", VerCheck::TIP_LIST_STALLED},
    {"list failed", VerCheck::TIP_LIST_FAILED},
    {"list broken", VerCheck::TIP_LIST_BROKEN},
    {"builtin failed", VerCheck::TIP_BUILTIN_FAILED},
    {"content broken", VerCheck::TIP_CONTENT_BROKEN},
    {"app failed", VerCheck::TIP_APP_FAILED},
    {"download failed", Hotupdate::TIP_DOWNLOAD_FAILED},
    {"broken pack", Hotupdate::TIP_BROKEN_PACK},
};

// The app download entry is written out with sample numbers, because that status carries the
// loaded and total size.
const Case STATUSES[] = {
    {"checking", VerCheck::STATUS_CHECKING},
    {"loading", VerCheck::STATUS_LOADING},
    {"app download", "正在下载新的安装包(512KB/20480KB)"},
    {"hot checking", Hotupdate::TIP_CHECKING},
    {"hot downloading", Hotupdate::TIP_DOWNLOADING},
    {"hot unpacking", Hotupdate::TIP_UNPACKING},
};

// Whole pixels counted from the top left. x1 and y1 lie just past the last column and row.
struct Rect {
    int x0, y0, x1, y1;
};

// Builds the real update view from its built-in package and compares rendered frames pixel by
// pixel. SetUp prepares the font, the view and the picture of the missing-glyph box; checkField
// then does the work for each text.
class UpdateScreenTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        face = ui::FontFace::openDefault("");
        // A fatal failure in SetUp makes googletest skip the test body, so the tests use face and
        // view without checking them again.
        ASSERT_TRUE(face) << "no font for Chinese text: ./run setup installs one";
        toolkit.setFont(face);
        ASSERT_TRUE(toolkit.packages().addPackageFromBuiltin("base/embed/ui/Hotupdate"));
        view = std::dynamic_pointer_cast<ui::GComponent>(
            toolkit.packages().createObjectFromURL("ui://Hotupdate/Version"));
        ASSERT_TRUE(view);
        toolkit.root().addChildAt(view, 0);
        view->setSize(toolkit.root().width(), toolkit.root().height());
        // Glyph 0 is the missing-glyph box in OpenType and TrueType fonts. checkField has to
        // rasterize at the same size, 32, or the masks could not be compared.
        notdef = face->rasterize(0, 32);
    }

    // Maps two opposite corners to root coordinates, so any scaling between the field and the root
    // is already in the result, then rounds to whole pixels.
    Rect onScreen(const ui::GObject &object) const {
        auto [x0, y0] = object.localToRoot(0, 0);
        auto [x1, y1] = object.localToRoot(object.width(), object.height());
        return {static_cast<int>(std::lround(x0)), static_cast<int>(std::lround(y0)),
                static_cast<int>(std::lround(x1)), static_cast<int>(std::lround(y1))};
    }

    engine::Image render() {
        engine::Image frame(W, H, engine::PixelFormat::RGBA32);
        toolkit.render(frame);
        return frame;
    }

    // Checks one text in its field: shaped with real glyphs, each glyph different from the
    // missing-glyph box, the lines inside the field, and on the pixels: drawn, and only inside.
    void checkField(const std::shared_ptr<ui::GTextField> &field, const std::string &text) {
        // The frame with an empty field serves as background. Nothing but the text changes between
        // the two renders, so each differing pixel comes from the text.
        field->setText("");
        engine::Image empty = render();
        field->setText(text);
        engine::Image shown = render();
        Rect r = onScreen(*field);
        float scale = view->contentScale();

        // Lays the text out a second time with the field's own font size and alignment, to get at
        // glyph ids and line sizes that the pixels don't tell. Width and height are in screen
        // pixels, so the scale has to be passed as well.
        ui::TextLayout::Params params;
        params.fontSize = field->fontSize();
        params.scale = scale;
        params.width = static_cast<float>(r.x1 - r.x0);
        params.height = static_cast<float>(r.y1 - r.y0);
        params.align = field->align();
        auto layout = ui::TextLayout::make(face.get(), text, params);
        ASSERT_TRUE(layout.outline());
        ASSERT_FALSE(layout.glyphs().empty());
        for (const auto &glyph : layout.glyphs()) {
            EXPECT_NE(glyph.id, 0u) << "a character drew as the missing-glyph box";
            auto mask = face->rasterize(glyph.id, 32);
            // A font may also draw the box under an id other than 0, so the shape is compared too:
            // same size and same alpha values count as the box.
            EXPECT_FALSE(mask.width == notdef.width && mask.height == notdef.height &&
                         mask.alpha == notdef.alpha)
                << "glyph " << glyph.id << " looks like the missing-glyph box";
        }
        // Nothing is cut off: every line fits the field's width, all lines its height.
        for (const auto &line : layout.lines()) {
            EXPECT_GE(line.left, 0);
            // Half a pixel of slack, because the field's edges were rounded to whole pixels.
            EXPECT_LE(line.left + line.width, params.width + 0.5f);
        }
        EXPECT_LE(static_cast<int>(layout.lines().size()) * layout.lineHeight(), r.y1 - r.y0);

        // The pixels: the text changed some inside its field and none outside it.
        int inside = 0, outside = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                // The image counts its rows from the bottom and the rectangle from the top, so y =
                // 0 reads row 719.
                bool changed = shown.getPixel32(x, H - 1 - y) != empty.getPixel32(x, H - 1 - y);
                if (!changed)
                    continue;
                bool in = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
                (in ? inside : outside) += 1;
            }
        }
        // Asks for more than 20 changed pixels per glyph on average: a text of 10 glyphs needs at
        // least 201. This catches a text that is laid out well but hardly drawn.
        EXPECT_GT(inside, 20 * static_cast<int>(layout.glyphs().size()));
        EXPECT_EQ(outside, 0);
    }

    ui::UIToolkit toolkit{W, H};
    std::shared_ptr<ui::FontFace> face;
    std::shared_ptr<ui::GComponent> view;
    ui::FontFace::Mask notdef;
};

TEST_F(UpdateScreenTextTest, EveryTipDrawsRealGlyphsInsideItsField) {
    // The tip field is tested on the tip page, so the state has to be switched before anything is
    // rendered.
    view->getController("state")->setSelectedIndex(VerCheck::TIP_PAGE);
    auto tip = view->getChildAs<ui::GTextField>("tex_tip");
    ASSERT_TRUE(tip);
    for (const auto &c : TIPS) {
        SCOPED_TRACE(c.name);
        checkField(tip, c.text);
    }
}

// Leaves the state controller as the view was created, unlike the tip test, and checks the status
// field there.
TEST_F(UpdateScreenTextTest, EveryStatusDrawsRealGlyphsInsideItsField) {
    auto info = view->getChildAs<ui::GTextField>("tex_info");
    ASSERT_TRUE(info);
    for (const auto &c : STATUSES) {
        SCOPED_TRACE(c.name);
        checkField(info, c.text);
    }
}

TEST_F(UpdateScreenTextTest, TheBarShowsItsPercentage) {
    auto bar = view->getChildAs<ui::GProgressBar>("pb_progress");
    ASSERT_TRUE(bar);
    Rect r = onScreen(*bar);
    // Counts the nearly white pixels in the bar's rectangle, those with all three channels above
    // 200, as a measure of how much of the label is drawn.
    auto white = [&](const engine::Image &f) {
        int n = 0;
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x) {
                auto c = f.getPixel32(x, H - 1 - y);
                n += c.r > 200 && c.g > 200 && c.b > 200;
            }
        return n;
    };
    struct Row {
        double value;
        const char *text;
    };
    // Fractions are dropped, so 42.9 gives 42%, and values above 100 stop at 100%. 29 and 58 guard
    // against floating-point loss: 0.29 * 100 is slightly below 29 in a double and would be cut to
    // 28.
    for (Row row : {Row{0, "0%"}, Row{42.9, "42%"}, Row{58, "58%"}, Row{29, "29%"},
                    Row{100, "100%"}, Row{130, "100%"}}) {
        SCOPED_TRACE(row.text);
        bar->setValue(row.value);
        EXPECT_EQ(bar->percentText(), row.text);
        EXPECT_GT(white(render()), 30);
    }
    // The digits differ on the pixels: 100% takes more ink than 0%.
    bar->setValue(0);
    int zero = white(render());
    bar->setValue(100);
    EXPECT_GT(white(render()), zero);
}

} // namespace
} // namespace velmor
