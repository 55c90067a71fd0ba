// The boot check's update screen in the shell's window: a configuration server that never
// answers keeps the screen on its progress bar (seen in a screenshot taken the shell's way), then
// the stall tip comes up, and OK pressed with an SDL mouse click starts the check again (a new
// connection to the configuration port).
#include "shell/ShellWindow.h"

#include "app/BootScene.h"

#include "WindowTestSupport.h"

#include "engine/Debug.h"
#include "engine/FrameLoop.h"
#include "engine/ImageCodec.h"
#include "engine/Paths.h"
#include "social/TakeScreenShot.h"
#include "support/Wait.h"
#include "ui/FontFace.h"
#include "ui/GButton.h"
#include "ui/GComponent.h"
#include "ui/GProgressBar.h"
#include "ui/GTextField.h"
#include "ui/UIToolkit.h"
#include "update/UpdateSettings.h"
#include "update/VerCheck.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmor {
namespace {

using namespace velmor::test;

// A loopback port that takes connections and never answers them.
class SilentServer {
public:
    SilentServer() {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(_fd, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
            ::listen(_fd, 16) == 0 &&
            ::getsockname(_fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            _port = ntohs(address.sin_port);
    }
    ~SilentServer() {
        for (int fd : _accepted)
            ::close(fd);
        ::close(_fd);
    }
    int port() const { return _port; }
    // Connections made so far.
    int connections() {
        for (int fd; (fd = ::accept(_fd, nullptr, nullptr)) >= 0;)
            _accepted.push_back(fd);
        return static_cast<int>(_accepted.size());
    }

private:
    int _fd = -1;
    int _port = 0;
    std::vector<int> _accepted;
};

// The shell's boot scene in the shell's window, its configuration server a silent one.
class UpdateScreenWindowTest : public WindowSuite {
protected:
    void SetUp() override {
        WindowSuite::SetUp();
        if (IsSkipped())
            return;
        ASSERT_GT(server.port(), 0);
        engine::Debug::setOutput(
            [this](engine::LogType, const std::string &text) { log.push_back(text); });
        UpdateSettings::reset();
        UpdateSettings::configPort = server.port();
        BootScene::Options options;
        options.storedSettingsFile = (dataDir() / "stored-settings.json").string();
        scene = std::make_unique<BootScene>(std::move(options));
        loop().setFast(true);
        // As the shell does: the window first, so that it takes the first frame's events.
        host = &shell::openShellWindow(loop(), ui());
        scene->build();
        check = scene->versionCheck();
        ASSERT_NE(check, nullptr);
    }
    void TearDown() override {
        scene.reset();
        engine::Debug::setOutput({});
        UpdateSettings::reset();
    }

    engine::FrameLoop &loop() { return scene->loop(); }
    ui::UIToolkit &ui() { return scene->ui(); }

    bool runUntil(const std::function<bool()> &done, int frames = 2000) {
        for (int i = 0; i < frames && !done(); ++i)
            loop().step();
        return done();
    }

    bool tipShown() {
        auto view = check->_version_view;
        return view && view->getController("state")->selectedIndex() == VerCheck::TIP_PAGE;
    }

    SilentServer server;
    std::vector<std::string> log;
    std::unique_ptr<BootScene> scene;
    VerCheck *check = nullptr;
};

TEST_F(UpdateScreenWindowTest, TheUpdateScreenShowsItsBarAndOkOnTheTipRetries) {
    ASSERT_TRUE(runUntil([&] { return server.connections() == 1; }));
    loop().step();
    ASSERT_FALSE(tipShown());
    auto view = check->_version_view;
    ASSERT_TRUE(view);
    EXPECT_EQ(view->width(), static_cast<float>(host->window().width()));

    bool taken = false;
    TakeScreenShot::Take([&] { taken = true; });
    ASSERT_TRUE(runUntil([&] { return taken; }, 10));
    std::ifstream in(TakeScreenShot::screenshotpath(), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    auto shot = engine::ImageCodec::decode(bytes);
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width(), host->window().width());
    // The bar stands empty while the configuration is awaited: its track across its whole
    // width, the screen's background just above and below it.
    auto bar = view->getChildAs<ui::GProgressBar>("pb_progress");
    ASSERT_TRUE(bar);
    Rect r = onRoot(*bar);
    auto inShot = [&](float x, float y) {
        return shot->getPixel32(static_cast<int>(x), shot->height() - 1 - static_cast<int>(y));
    };
    for (float at : {0.05f, 0.5f, 0.95f}) {
        float x = r.x + r.w * at, y = r.y + r.h / 2;
        EXPECT_TRUE(near(inShot(x, y), TRACK, 12)) << show(inShot(x, y)) << " at " << at;
        EXPECT_TRUE(near(shownAt(x, y), TRACK, 0)) << show(shownAt(x, y)) << " at " << at;
        EXPECT_FALSE(near(shownAt(x, r.y - 3), TRACK, 4));
        EXPECT_FALSE(near(shownAt(x, r.y + r.h + 3), TRACK, 4));
    }

    // The stall tip (five seconds of frame time, passing here in a tenth of a second), and OK on
    // it as a mouse click: the check starts over.
    EXPECT_FALSE(tipShown());
    loop().setTimeScale(50);
    ASSERT_TRUE(runUntil([&] { return tipShown(); }));
    EXPECT_EQ(view->getChildAs<ui::GTextField>("tex_tip")->text(), VerCheck::TIP_CONFIG_STALLED);
    loop().step();
    auto ok = view->getChildAs<ui::GButton>("btn_ok");
    Rect box = onRoot(*view->getChild("tip_bg"));
    EXPECT_TRUE(near(shownAt(box.x + 6, box.y + 6), TIP_BACKGROUND, 0));
    EXPECT_EQ(server.connections(), 1);
    pressMiddle(*ok);
    loop().step();
    EXPECT_FALSE(tipShown());
    EXPECT_TRUE(runUntil([&] { return server.connections() == 2; }));
    EXPECT_FALSE(near(shownAt(box.x + 6, box.y + 6), TIP_BACKGROUND, 0));
}

// The busiest update screen (status, bar with its percentage, the tip over them) shown in the
// window, and the same screen drawn headless the way the shell does without a window: the two
// pictures are the same, pixel for pixel.
TEST_F(UpdateScreenWindowTest, AHeadlessFrameMatchesTheWindowPixelForPixel) {
    auto face = ui::FontFace::openDefault("");
    ASSERT_TRUE(face);
    ui().setFont(face);
    ASSERT_TRUE(runUntil([&] { return server.connections() == 1; }));
    auto view = check->_version_view;
    ASSERT_TRUE(view);
    view->getChildAs<ui::GTextField>("tex_info")->setText(VerCheck::STATUS_CHECKING);
    view->getChildAs<ui::GProgressBar>("pb_progress")->setValue(37);
    check->ShowTip(VerCheck::TIP_CONFIG_STALLED, {});
    loop().step();
    engine::Image shown = host->window().presentedPixels();
    const int w = shown.width(), h = shown.height();
    ASSERT_EQ(w, host->window().width());

    engine::FrameLoop headless;
    headless.screen().setSize(w, h);
    ui::UIToolkit other;
    other.setFont(face);
    shell::showShellUI(headless, other);
    ASSERT_TRUE(other.packages().addPackageFromBuiltin("base/embed/ui/Hotupdate"));
    auto copy = std::dynamic_pointer_cast<ui::GComponent>(
        other.packages().createObjectFromURL("ui://Hotupdate/Version"));
    ASSERT_TRUE(copy);
    other.root().addChildAt(copy, 0);
    copy->setSize(other.root().width(), other.root().height());
    copy->getController("state")->setSelectedIndex(VerCheck::TIP_PAGE);
    for (const char *name : {"tex_info", "tex_tip"}) {
        copy->getChildAs<ui::GTextField>(name)->setText(
            view->getChildAs<ui::GTextField>(name)->text());
    }
    copy->getChildAs<ui::GProgressBar>("pb_progress")->setValue(37);
    engine::Image drawn = headless.screen().readPixels(0, 0, w, h);

    int differing = 0, tipBackground = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            differing += shown.getPixel32(x, y) != drawn.getPixel32(x, y);
            tipBackground += near(drawn.getPixel32(x, y), TIP_BACKGROUND, 0);
        }
    }
    EXPECT_EQ(differing, 0);
    // Not two black pictures: the tip's box covers a good part of the screen.
    EXPECT_GT(tipBackground, w * h / 10);
}

// The update screen follows the window: after each resize the bar and the status line lie wholly
// inside the window and the bar shows its track from end to end.
TEST_F(UpdateScreenWindowTest, TheBarStaysWhollyOnScreenThroughResizes) {
    ASSERT_TRUE(runUntil([&] { return server.connections() == 1; }));
    auto view = check->_version_view;
    ASSERT_TRUE(view);
    auto bar = view->getChildAs<ui::GProgressBar>("pb_progress");
    auto info = view->getChildAs<ui::GTextField>("tex_info");
    struct Size {
        int w, h;
    };
    for (Size size : {Size{900, 700}, Size{1200, 400}, Size{500, 700}, Size{1280, 720}}) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        host->window().setSize(size.w, size.h);
        // The window system answers the resize in its own time.
        velmor::test::pumpUntil([&] { loop().step(); },
                                [&] { return ui().root().width() == static_cast<float>(size.w); },
                                velmor::test::WAIT_LIMIT, std::chrono::milliseconds(5));
        ASSERT_EQ(ui().root().width(), static_cast<float>(size.w));
        ASSERT_EQ(ui().root().height(), static_cast<float>(size.h));
        loop().step();
        EXPECT_EQ(view->width(), static_cast<float>(size.w));
        for (const ui::GObject *object : {static_cast<const ui::GObject *>(bar.get()),
                                          static_cast<const ui::GObject *>(info.get())}) {
            Rect r = onRoot(*object);
            EXPECT_GE(r.x, 0) << object->name();
            EXPECT_GE(r.y, 0) << object->name();
            EXPECT_LE(r.x + r.w, static_cast<float>(size.w)) << object->name();
            EXPECT_LE(r.y + r.h, static_cast<float>(size.h)) << object->name();
        }
        Rect r = onRoot(*bar);
        for (float at : {0.02f, 0.98f}) {
            float x = r.x + r.w * at, y = r.y + r.h / 2;
            EXPECT_TRUE(near(shownAt(x, y), TRACK, 0)) << show(shownAt(x, y)) << " at " << at;
        }
    }
}

} // namespace
} // namespace velmor
