// The shell's window on a virtual display: the update screen shown and screenshot through the
// shell's own screenshot path, presses made as SDL events reaching the tip's OK button, the root
// following the window's size, focus as pause and resume, and closing as the normal quit.
#include "shell/ShellWindow.h"

#include "WindowTestSupport.h"

#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/ImageCodec.h"
#include "engine/Paths.h"
#include "engine/sdl/WindowHost.h"
#include "social/SocialHost.h"
#include "social/TakeScreenShot.h"
#include "support/Wait.h"
#include "ui/GButton.h"
#include "ui/GComponent.h"
#include "ui/GProgressBar.h"
#include "ui/GTextField.h"
#include "ui/PointerInput.h"
#include "ui/UIToolkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace velmor {
namespace {

namespace fs = std::filesystem;
using engine::Color32;
using namespace velmor::test;

// What the frame loop told every component, kept outside the scene that quitting destroys.
struct Heard {
    std::vector<bool> pauses;
    int quits = 0;
};

class Probe : public engine::Component {
public:
    explicit Probe(Heard &heard) : _heard(heard) {}

protected:
    void onApplicationPause(bool paused) override { _heard.pauses.push_back(paused); }
    void onApplicationQuit() override { ++_heard.quits; }

private:
    Heard &_heard;
};

class WindowTest : public WindowSuite {
protected:
    void SetUp() override {
        WindowSuite::SetUp();
        if (IsSkipped())
            return;
        loop.setFast(true);
        probe = &loop.scene().createGameObject("Probe").addComponent<Probe>(heard);
        SocialHost::install({probe});
        ASSERT_TRUE(ui.packages().addPackageFromBuiltin("base/embed/ui/Hotupdate"));
        view = std::dynamic_pointer_cast<ui::GComponent>(
            ui.packages().createObjectFromURL("ui://Hotupdate/Version"));
        ASSERT_TRUE(view);
        view->setFollowParentSize(true);
        ui.root().addChildAt(view, 0);
        view->setSize(ui.root().width(), ui.root().height());
        bar = view->getChildAs<ui::GProgressBar>("pb_progress");
        ok = view->getChildAs<ui::GButton>("btn_ok");
        tip = view->getChildAs<ui::GTextField>("tex_tip");
        ASSERT_TRUE(bar && ok && tip);
        host = &shell::openShellWindow(loop, ui);
    }
    void TearDown() override { SocialHost::install({}); }

    void step(int frames = 1) {
        for (int i = 0; i < frames; ++i)
            loop.step();
    }

    void click(float x, float y) {
        press(x, y);
        step();
    }
    void windowEvent(Uint8 what) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = host->window().id();
        e.window.event = what;
        push(e);
        step();
    }

    // The tip as the boot check raises it; OK takes it down and starts the check again.
    void showTip(const std::string &text) {
        view->getController("state")->setSelectedIndex(1);
        tip->setText(text);
        ok->setClick([this](const ui::EventContext &context) {
            ++retries;
            lastDoubleClick = context.inputEvent.isDoubleClick;
            view->getController("state")->setSelectedIndex(0);
            view->getChildAs<ui::GTextField>("tex_info")->setText("retry");
        });
    }

    Heard heard;
    ui::UIToolkit ui;
    engine::FrameLoop loop;
    Probe *probe = nullptr;
    std::shared_ptr<ui::GComponent> view;
    std::shared_ptr<ui::GProgressBar> bar;
    std::shared_ptr<ui::GButton> ok;
    std::shared_ptr<ui::GTextField> tip;
    int retries = 0;
    bool lastDoubleClick = false;
};

TEST_F(WindowTest, TheUpdateScreenIsShownAndItsScreenshotHasTheProgressBar) {
    EXPECT_EQ(host->window().width(), engine::Screen::DEFAULT_WIDTH);
    EXPECT_EQ(ui.root().width(), static_cast<float>(host->window().width()));
    EXPECT_EQ(ui.root().height(), static_cast<float>(host->window().height()));
    bar->setValue(30);
    step(2);

    bool taken = false;
    TakeScreenShot::Take([&] { taken = true; });
    for (int i = 0; i < 10 && !taken; ++i)
        step();
    ASSERT_TRUE(taken);
    std::ifstream in(TakeScreenShot::screenshotpath(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    auto shot = engine::ImageCodec::decode(bytes);
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width(), host->window().width());
    ASSERT_EQ(shot->height(), host->window().height());

    // The filled part of the bar (30 %) and the empty track, in the screenshot (JPEG, so near)
    // and in the window itself (exact): the window shows the frame the right way up.
    Rect r = onRoot(*bar);
    float midY = r.y + r.h / 2;
    struct Spot {
        float x;
        Color32 expected;
    } spots[] = {{r.x + r.w * 0.15f, BAR}, {r.x + r.w * 0.6f, TRACK}, {r.x + r.w * 0.95f, TRACK}};
    for (const auto &p : spots) {
        Color32 inShot =
            shot->getPixel32(static_cast<int>(p.x), shot->height() - 1 - static_cast<int>(midY));
        EXPECT_TRUE(near(inShot, p.expected, 12)) << show(inShot) << " at x " << p.x;
        Color32 inWindow = shownAt(p.x, midY);
        EXPECT_TRUE(near(inWindow, p.expected, 0)) << show(inWindow) << " at x " << p.x;
    }
    // Above the bar lies the screen's background, not the bar.
    EXPECT_FALSE(near(shownAt(r.x + r.w * 0.15f, r.y - 4), BAR, 12));

    bar->setValue(90);
    step();
    EXPECT_TRUE(near(shownAt(r.x + r.w * 0.6f, midY), BAR, 0));
}

TEST_F(WindowTest, ClickingOkOnTheTipStartsTheRetry) {
    showTip("Network error, please retry");
    step(2);
    Rect button = onRoot(*ok);
    Rect box = onRoot(*view->getChild("tip_bg"));
    EXPECT_TRUE(near(shownAt(box.x + 6, box.y + 6), TIP_BACKGROUND, 0));

    // Beside the button, and a press that leaves the button before its release: no click.
    click(button.x - 20, button.y + button.h / 2);
    mouse(SDL_MOUSEBUTTONDOWN, button.x + 5, button.y + 5);
    mouse(SDL_MOUSEBUTTONUP, button.x - 40, button.y - 40);
    step();
    EXPECT_EQ(retries, 0);

    click(button.x + button.w / 2, button.y + button.h / 2);
    EXPECT_EQ(retries, 1);
    EXPECT_FALSE(lastDoubleClick);
    step();
    EXPECT_EQ(view->getController("state")->selectedIndex(), 0);
    // The tip is gone from the window.
    EXPECT_FALSE(near(shownAt(box.x + 6, box.y + 6), TIP_BACKGROUND, 0));
}

TEST_F(WindowTest, APressMadeInCodeGoesThroughTheWindowsInputAndShowsTheButtonHeld) {
    showTip("A tip closed from code");
    step(2);
    Rect button = onRoot(*ok);
    float cx = button.x + button.w / 2, cy = button.y + button.h / 2;
    engine::Color32 fill = shownAt(button.x + 4, button.y + 4);

    // Queued among the window's events: nothing happens before the next frame reads them.
    EXPECT_TRUE(ui.pointer().post(ui::PointerInput::Kind::Down, cx, cy));
    EXPECT_FALSE(ok->pressed());
    step();
    EXPECT_TRUE(ok->pressed());
    engine::Color32 held = shownAt(button.x + 4, button.y + 4);
    EXPECT_FALSE(near(held, fill, 8)) << show(held) << " against " << show(fill);
    EXPECT_EQ(retries, 0);

    EXPECT_TRUE(ui.pointer().post(ui::PointerInput::Kind::Up, cx, cy));
    EXPECT_EQ(retries, 0);
    step();
    EXPECT_EQ(retries, 1);
    EXPECT_FALSE(ok->pressed());
    step();
    Rect box = onRoot(*view->getChild("tip_bg"));
    EXPECT_FALSE(near(shownAt(box.x + 6, box.y + 6), TIP_BACKGROUND, 0));
}

TEST_F(WindowTest, ASecondQuickPressIsADoubleClickAndTouchPressesToo) {
    showTip("x");
    ok->setClick([this](const ui::EventContext &context) {
        ++retries;
        lastDoubleClick = context.inputEvent.isDoubleClick;
    });
    // The toolkit times double clicks; its clock is stepped here so slow frames do not count.
    double now = 100;
    ui.root().setClock([&now] { return now; });
    step();
    Rect button = onRoot(*ok);
    float cx = button.x + button.w / 2, cy = button.y + button.h / 2;
    click(cx, cy);
    EXPECT_FALSE(lastDoubleClick);
    now += 0.2;
    click(cx + 1, cy);
    EXPECT_EQ(retries, 2);
    EXPECT_TRUE(lastDoubleClick);

    // A finger: positions come normalised to the window.
    auto finger = [&](Uint32 type) {
        SDL_Event e{};
        e.type = type;
        e.tfinger.touchId = 1;
        e.tfinger.fingerId = 1;
        e.tfinger.x = cx / static_cast<float>(host->window().width());
        e.tfinger.y = cy / static_cast<float>(host->window().height());
        e.tfinger.windowID = host->window().id();
        push(e);
    };
    now += 10; // well apart from the mouse clicks
    finger(SDL_FINGERDOWN);
    finger(SDL_FINGERUP);
    step();
    EXPECT_EQ(retries, 3);
    EXPECT_FALSE(lastDoubleClick);
}

TEST_F(WindowTest, TheRootAndTheScreenFollowTheWindowsSize) {
    host->window().setSize(800, 450);
    velmor::test::pumpUntil([&] { step(); }, [&] { return ui.root().width() == 800; },
                            velmor::test::WAIT_LIMIT, std::chrono::milliseconds(5));
    ASSERT_EQ(ui.root().width(), 800);
    EXPECT_EQ(ui.root().height(), 450);
    EXPECT_EQ(loop.screen().width(), 800);
    EXPECT_EQ(loop.screen().height(), 450);
    step();
    ASSERT_TRUE(loop.screen().frameBuffer());
    EXPECT_EQ(loop.screen().frameBuffer()->width(), 800);
    EXPECT_EQ(view->width(), 800);
    // The bar kept its place against the bottom and its share of the width.
    bar->setValue(50);
    step();
    Rect r = onRoot(*bar);
    EXPECT_GT(r.y, 360 - 70);
    EXPECT_TRUE(near(shownAt(r.x + r.w * 0.25f, r.y + r.h / 2), BAR, 0));
    EXPECT_TRUE(near(shownAt(r.x + r.w * 0.75f, r.y + r.h / 2), TRACK, 0));
}

TEST_F(WindowTest, FocusLossAndRegainPauseAndResume) {
    step(3); // whatever the display reported on opening
    windowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    EXPECT_TRUE(loop.paused());
    ASSERT_FALSE(heard.pauses.empty());
    EXPECT_TRUE(heard.pauses.back());
    windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    EXPECT_FALSE(loop.paused());
    EXPECT_FALSE(heard.pauses.back());
}

TEST_F(WindowTest, ClosingTheWindowQuitsTheNormalWay) {
    step(2);
    windowEvent(SDL_WINDOWEVENT_CLOSE);
    EXPECT_TRUE(loop.hasQuit());
    EXPECT_EQ(heard.quits, 1);
    EXPECT_FALSE(loop.step());
}

} // namespace
} // namespace velmor
