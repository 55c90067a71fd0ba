// The update screen as the boot check drives it, built from the package compiled into the
// program: the resource manager has nothing yet on a first start, so the built-in resources
// answer.
#include "engine/Debug.h"
#include "ui/FontCache.h"
#include "ui/GButton.h"
#include "ui/GList.h"
#include "ui/GProgressBar.h"
#include "ui/GRoot.h"
#include "ui/GTextField.h"
#include "ui/Renderer.h"
#include "ui/UIPackages.h"
#include "ui/UIToolkit.h"

#include "PixelProbe.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmor::ui;
using namespace velmor::ui::test;

namespace {

struct UpdateScreenTest : ::testing::Test {
    static constexpr int W = 800, H = 480;
    std::vector<std::string> asked;
    UIPackages packages;
    std::shared_ptr<GRoot> root = GRoot::create(W, H);
    std::shared_ptr<GComponent> view;

    void SetUp() override {
        // Notes each request and returns an empty optional, as a resource manager without files
        // would, so the package has to come from the built-in resources.
        packages.setLoader([this](const std::string &path, PackageFileType) {
            asked.push_back(path);
            return std::optional<std::vector<std::uint8_t>>();
        });
        ASSERT_TRUE(packages.addPackage("base/embed/ui/Hotupdate"));
        view = std::dynamic_pointer_cast<GComponent>(
            packages.createObjectFromURL("ui://Hotupdate/Version"));
        ASSERT_TRUE(view);
        root->addChildAt(view, 0);
        // Stretching the view to the root makes the children with relations follow; the progress
        // bar's width is measured later on that basis.
        view->setSize(root->width(), root->height());
        // With equal widths this gives 0, and a view narrower than the root would be centred.
        view->setX((root->width() - view->width()) / 2);
    }

    // What the boot check's tip does: page 1, the text, and one OK handler.
    void showTip(const std::string &text, std::function<void()> callback) {
        auto state = view->getController("state");
        state->setSelectedIndex(1);
        view->getChildAs<GTextField>("tex_tip")->setText(text);
        // The handler replaces any earlier one. It returns to page 0 before running the callback,
        // so a callback that shows another tip is not undone by the page change. The callback is
        // captured by value because the handler outlives this call.
        view->getChildAs<GButton>("btn_ok")->setClick([state, callback] {
            state->setSelectedIndex(0);
            if (callback)
                callback();
        });
    }

    // Each call starts with an empty font cache and a new image, so two renders can be compared
    // without anything left over from the first. The fonts are declared before the renderer that
    // refers to them and are therefore destroyed after it.
    velmor::engine::Image render() {
        FontCache fonts;
        Renderer renderer(fonts);
        velmor::engine::Image frame(W, H);
        renderer.render(*root, frame);
        return frame;
    }
};

} // namespace

TEST_F(UpdateScreenTest, ComesFromTheEmbeddedPackWithItsElements) {
    // The loader was asked first, during set-up, and its miss is what led to the embedded copy.
    EXPECT_EQ(asked, std::vector<std::string>{"base/embed/ui/Hotupdate_fui.bytes"});
    auto state = view->getController("state");
    ASSERT_TRUE(state);
    EXPECT_GE(state->pageCount(), 2);
    EXPECT_EQ(state->selectedIndex(), 0);
    EXPECT_TRUE(view->getChildAs<GTextField>("tex_tip"));
    EXPECT_TRUE(view->getChildAs<GButton>("btn_ok"));
    EXPECT_TRUE(view->getChildAs<GTextField>("tex_info"));
    auto bar = view->getChildAs<GProgressBar>("pb_progress");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->min(), 0);
    EXPECT_EQ(bar->max(), 100);
    EXPECT_EQ(root->getChildAt(0), view);
    EXPECT_EQ(view->x(), 0);
}

TEST_F(UpdateScreenTest, TipThenOkThenProgressShowsOnThePixels) {
    auto ok = view->getChildAs<GButton>("btn_ok");
    auto bar = view->getChildAs<GProgressBar>("pb_progress");
    int retries = 0;
    showTip("GF init failed!", [&] { ++retries; });

    // The tip is drawn: the OK button's fill lies at its centre, the bar is hidden under the mask
    // no more than dimmed (the mask is translucent).
    auto [okLeft, okTop] = ok->localToRoot(ok->width() / 2, 3);
    int okX = static_cast<int>(okLeft), okY = static_cast<int>(okTop);
    velmor::engine::Image withTip = render();
    EXPECT_EQ(at(withTip, okX, okY), rgb(ok->fillColor()));
    ASSERT_TRUE(ok->shown());

    // A press on the button runs the tip's action and takes the tip away.
    EXPECT_TRUE(root->clickAt(static_cast<float>(okX), static_cast<float>(okY)));
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(view->getController("state")->selectedIndex(), 0);
    EXPECT_FALSE(ok->shown());
    // The same spot is clicked again: with the button hidden, nothing takes the click and the
    // callback must not run a second time.
    EXPECT_FALSE(root->clickAt(static_cast<float>(okX), static_cast<float>(okY)));
    EXPECT_EQ(retries, 1);

    bar->setValue(50);
    velmor::engine::Image frame = render();
    EXPECT_NE(at(frame, okX, okY), rgb(ok->fillColor()));
    // The bar grew with the screen; half of it is filled. The row probed lies just inside the
    // bar's top edge, above the percentage drawn over its middle.
    auto [left, top] = bar->localToRoot(0, 0);
    auto [right, bottom] = bar->localToRoot(bar->width(), bar->height());
    int y = static_cast<int>(std::ceil(top)) + 1;
    // Both edges are rounded to whole pixels before the width is taken, so w counts the columns
    // actually covered rather than a rounded fraction.
    int x0 = static_cast<int>(std::lround(left)), w = static_cast<int>(std::lround(right)) - x0;
    ASSERT_GT(w, 560); // wider than the 640-pixel design on an 800-pixel root
    ASSERT_LT(y, bottom);
    int filled = 0;
    // Each comparison adds 0 or 1, giving the number of columns in the bar's colour. At value 50
    // of 0 to 100 that is half the width, rounded down when w is odd.
    for (int x = x0; x < x0 + w; ++x)
        filled += at(frame, x, y) == rgb(bar->barColor());
    EXPECT_EQ(filled, w / 2);
    // The count alone would accept filled pixels anywhere, so the quarter points confirm that the
    // bar fills from the left.
    EXPECT_EQ(at(frame, x0 + w / 4, y), rgb(bar->barColor()));
    EXPECT_EQ(at(frame, x0 + 3 * w / 4, y), rgb(bar->trackColor()));

    bar->setValue(110); // a pack's progress may overshoot; the bar stops at full
    frame = render();
    // The last column inside the bar is filled and the next one outside is not, so 110 is drawn as
    // 100.
    EXPECT_EQ(at(frame, x0 + w - 1, y), rgb(bar->barColor()));
    EXPECT_NE(at(frame, x0 + w, y), rgb(bar->barColor()));
}

TEST_F(UpdateScreenTest, NewerTipReplacesTheOlderRetry) {
    std::vector<std::string> ran;
    showTip("first", [&] { ran.push_back("first"); });
    showTip("second", [&] { ran.push_back("second"); });
    EXPECT_EQ(view->getChildAs<GTextField>("tex_tip")->text(), "second");
    // Only the second callback may run: setting a click handler replaces the old one instead of
    // adding to it.
    view->getChildAs<GButton>("btn_ok")->fireClick();
    EXPECT_EQ(ran, std::vector<std::string>{"second"});
}

TEST_F(UpdateScreenTest, StatusTextIsDrawn) {
    auto info = view->getChildAs<GTextField>("tex_info");
    auto [left, top] = info->localToRoot(0, 0);
    auto [right, bottom] = info->localToRoot(info->width(), info->height());
    // Named captures: clang before 16 cannot capture structured bindings.
    auto area = [&, left = left, top = top, right = right,
                 bottom = bottom](const velmor::engine::Image &f) {
        // Counts pixels that match the text colour exactly; the softened edges of letters are
        // blends and do not count.
        int lit = 0;
        for (int y = static_cast<int>(top); y < bottom; ++y) {
            for (int x = static_cast<int>(left); x < right; ++x) {
                lit += at(f, x, y) == rgb(info->color());
            }
        }
        return lit;
    };
    // With no text the count must be zero, otherwise the background itself would contain the
    // colour and the later check would prove nothing.
    EXPECT_EQ(area(render()), 0);
    info->setText("正在检查资源。。。");
    int boxes = area(render());
    EXPECT_GT(boxes, 0);
    info->setText("");
    // Clearing the text brings the count back to zero, so the matches came from the text.
    EXPECT_EQ(area(render()), 0);
}

TEST(EmbeddedPackTest, DebugConsolePackageHasWhatTheConsoleNeeds) {
    UIPackages packages;
    // Goes straight to the built-in resources, so no loader has to be set.
    ASSERT_TRUE(packages.addPackageFromBuiltin("base/embed/ui/DebugLog"));
    auto main =
        std::dynamic_pointer_cast<GComponent>(packages.createObjectFromURL("ui://DebugLog/Main"));
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->getChildAs<GButton>("btn_clear"));
    EXPECT_TRUE(main->getChildAs<GButton>("btn_open"));
    auto log = main->getController("log");
    ASSERT_TRUE(log);
    EXPECT_GE(log->pageCount(), 2);
    auto list = main->getChildAs<GList>("list");
    ASSERT_TRUE(list);
    // Making an item also proves that the list's url leads to a component that exists in the pack.
    auto item = std::dynamic_pointer_cast<GComponent>(list->addItemFromPool());
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->getChildAs<GTextField>("n0"));
}

TEST(UIToolkitTest, ResetDropsPackagesAndFontsAndShowsTheScreenAgain) {
    UIToolkit ui(320, 200);
    std::vector<std::string> unloaded;
    ui.packages().setLoader(
        [](const std::string &, PackageFileType) {
            return std::optional<std::vector<std::uint8_t>>();
        },
        [&](const std::string &path) { unloaded.push_back(path); });
    // Runs the whole sequence of adding the package, creating the view, attaching it and sizing
    // it, so the second showing after the reset takes exactly the same steps as the first.
    auto show = [&] {
        EXPECT_TRUE(ui.packages().addPackage("base/embed/ui/Hotupdate"));
        auto view = ui.packages().createObjectFromURL("ui://Hotupdate/Version");
        EXPECT_TRUE(view);
        ui.root().addChildAt(view, 0);
        view->setSize(ui.root().width(), ui.root().height());
        return view;
    };
    auto first = show();
    std::dynamic_pointer_cast<GComponent>(first)->getChildAs<GTextField>("tex_info")->setText("x");
    // Drawing the text is what fills the font cache, so a frame has to be rendered before its size
    // is checked.
    velmor::engine::Image frame = ui.renderFrame();
    EXPECT_EQ(frame.width(), 320);
    EXPECT_GT(ui.fonts().size(), 0u);

    // The reset: fonts cleared, every package removed, the screen shown anew.
    ui.clearFontCache();
    ui.packages().removeAllPackages();
    EXPECT_EQ(ui.fonts().size(), 0u);
    // The unload function is called even though the loader never supplied this package; the bytes
    // came from the built-in resources.
    EXPECT_EQ(unloaded, std::vector<std::string>{"base/embed/ui/Hotupdate_fui.bytes"});
    std::vector<std::string> warnings;
    velmor::engine::Debug::setOutput(
        [&](velmor::engine::LogType, const std::string &text) { warnings.push_back(text); });
    // With the package gone, the url gives null and one warning with the full url. The old view is
    // still on the root at this point, since removing packages leaves live objects alone.
    EXPECT_EQ(ui.packages().createObjectFromURL("ui://Hotupdate/Version"), nullptr);
    velmor::engine::Debug::setOutput({});
    EXPECT_EQ(warnings, std::vector<std::string>{"UI component not found: ui://Hotupdate/Version"});
    // Disposing the old view takes it off the root. Without this step the root would end up with
    // two children, and the check below expects only the new one.
    first->dispose();
    auto second = show();
    EXPECT_EQ(ui.root().numChildren(), 1);
    EXPECT_EQ(ui.root().getChildAt(0), second);
}
