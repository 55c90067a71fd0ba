// The boot check's update screen in the shell's window: a configuration server that never
// answers keeps the screen on its progress bar (seen in a screenshot taken the shell's way), then
// the stall tip comes up, and OK pressed with an SDL mouse click starts the check again (a new
// connection to the configuration port).
#include "shell/ShellWindow.h"

#include "WindowTestSupport.h"

#include "engine/CurlDownloader.h"
#include "engine/Debug.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/ImageCodec.h"
#include "engine/Paths.h"
#include "social/SocialHost.h"
#include "social/TakeScreenShot.h"
#include "ui/GButton.h"
#include "ui/GProgressBar.h"
#include "ui/GTextField.h"
#include "ui/UIToolkit.h"
#include "update/UpdateSettings.h"
#include "update/VerCheck.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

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

class Host : public engine::Component {};

class UpdateScreenWindowTest : public WindowSuite {
protected:
    static void SetUpTestSuite() {
        WindowSuite::SetUpTestSuite();
        engine::Paths::setPersistentDataPath(dataDir().string());
    }

    void SetUp() override {
        WindowSuite::SetUp();
        if (IsSkipped())
            return;
        ASSERT_GT(server.port(), 0);
        engine::Debug::setOutput(
            [this](engine::LogType, const std::string &text) { log.push_back(text); });
        UpdateSettings::reset();
        UpdateSettings::configPort = server.port();
        loop.setFast(true);
        downloads = std::make_unique<engine::CurlDownloader>(loop.mainThreadQueue());
        host = &shell::openShellWindow(loop, ui);
        SocialHost::install({&loop.scene().createGameObject("Host").addComponent<Host>()});
        check = &loop.scene()
                     .createGameObject("VerCheck")
                     .addComponent<VerCheck>(VerCheck::Scene{downloads.get(), &ui, nullptr, -1});
    }
    void TearDown() override {
        SocialHost::install({});
        engine::Debug::setOutput({});
        UpdateSettings::reset();
    }

    bool runUntil(const std::function<bool()> &done, int frames = 2000) {
        for (int i = 0; i < frames && !done(); ++i)
            loop.step();
        return done();
    }

    bool tipShown() {
        auto view = check->_version_view;
        return view && view->getController("state")->selectedIndex() == VerCheck::TIP_PAGE;
    }

    SilentServer server;
    std::vector<std::string> log;
    ui::UIToolkit ui;
    // Outlives the loop, whose tasks still hold requests when it goes.
    std::unique_ptr<engine::CurlDownloader> downloads;
    engine::FrameLoop loop;
    VerCheck *check = nullptr;
};

TEST_F(UpdateScreenWindowTest, TheUpdateScreenShowsItsBarAndOkOnTheTipRetries) {
    ASSERT_TRUE(runUntil([&] { return server.connections() == 1; }));
    loop.step();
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
    loop.setTimeScale(50);
    ASSERT_TRUE(runUntil([&] { return tipShown(); }));
    EXPECT_EQ(view->getChildAs<ui::GTextField>("tex_tip")->text(), VerCheck::TIP_CONFIG_STALLED);
    loop.step();
    auto ok = view->getChildAs<ui::GButton>("btn_ok");
    Rect box = onRoot(*view->getChild("tip_bg"));
    EXPECT_TRUE(near(shownAt(box.x + 6, box.y + 6), TIP_BACKGROUND, 0));
    EXPECT_EQ(server.connections(), 1);
    pressMiddle(*ok);
    loop.step();
    EXPECT_FALSE(tipShown());
    EXPECT_TRUE(runUntil([&] { return server.connections() == 2; }));
    EXPECT_FALSE(near(shownAt(box.x + 6, box.y + 6), TIP_BACKGROUND, 0));
}

} // namespace
} // namespace velmor
