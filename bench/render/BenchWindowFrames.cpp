// Frame times in the window, screen by screen of the demo's tour: the update screen while a pack
// downloads, the same with a tip, the lobby drawn from the demo's UI package with its banner, the
// lobby with its tip (OK held down) and the lobby with the QR code. Each frame is a whole step of
// the frame loop with the shell's own window (tools/shell/ShellWindow): the window's events, the
// scene, drawing the UI and presenting it through SDL on a virtual X display this program starts,
// the display server's part included (SDL waits for it). Something on the screen changes every
// frame, so every frame is drawn anew as it would be in play.
//
// The peer is the frame time 60 frames a second allow; ours is the 99th percentile of the frames.
// With --pictures DIR each screen is also written as DIR/<screen>.png through the headless
// screenshot path (the Screen's drawer), the pictures docs/screens.md shows.

#include "shell/ShellWindow.h"

#include "XvfbDisplay.h"
#include "demo/GeneratedMedia.h"
#include "engine/FrameLoop.h"
#include "engine/ImageCodec.h"
#include "engine/Screen.h"
#include "social/QRCodePicture.h"
#include "ui/FontFace.h"
#include "ui/GButton.h"
#include "ui/GComponent.h"
#include "ui/GImage.h"
#include "ui/GProgressBar.h"
#include "ui/GTextField.h"
#include "ui/UIPackageJson.h"
#include "ui/UIPackageWriter.h"
#include "ui/UIToolkit.h"
#include "update/Hotupdate.h"
#include "update/VerCheck.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace velmor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int W = 1280, H = 720;
constexpr int WARM_UP_FRAMES = 30;
constexpr int FRAMES_PER_SCREEN = 300;
constexpr double FRAME_BUDGET_MS = 1000.0 / 60.0;
constexpr const char *LOBBY_SOURCE = "content/demo/packs/demo/ui/Lobby.json";
constexpr const char *LOBBY_PATH = "base/demo/ui/Lobby";
constexpr const char *BANNER_PATH = "base/demo/pictures/banner.png";
constexpr const char *LOBBY_HEADLINE = "New in 1.0.2: voice messages in the lobby";
constexpr const char *LOBBY_PING = "offline"; // as the package has it
constexpr int SHOWN_PROGRESS = 58;
constexpr const char *LOBBY_TIP = "Welcome to the card room! Press OK to close this tip.";

struct Screen {
    const char *name;  // of the BENCH line and the picture
    const char *shown; // for the detail line
    std::function<void()> show;
    std::function<void(int frame)> change; // something that moves in every frame
};

std::string readText(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

template <class T> std::shared_ptr<T> child(const ui::GComponent &view, const char *name) {
    auto found = view.getChildAs<T>(name);
    if (!found) {
        std::fprintf(stderr, "render-window: the screen has no %s\n", name);
        std::exit(1);
    }
    return found;
}

std::shared_ptr<ui::GComponent> create(ui::UIToolkit &toolkit, const char *url) {
    auto view =
        std::dynamic_pointer_cast<ui::GComponent>(toolkit.packages().createObjectFromURL(url));
    if (!view) {
        std::fprintf(stderr, "render-window: cannot create %s\n", url);
        std::exit(1);
    }
    return view;
}

// What a headless screenshot takes (the Screen's drawer, read as RGB), as a PNG.
void writePicture(const engine::Screen &screen, const fs::path &file) {
    auto png = engine::ImageCodec::encodePng(screen.readPixels(0, 0, W, H));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(png.data()),
               static_cast<std::streamsize>(png.size()));
    std::printf("render-window: wrote %s\n", file.string().c_str());
}

} // namespace

int main(int argc, char **argv) {
    std::string pictures;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--pictures" && i + 1 < argc) {
            pictures = argv[++i];
        } else {
            std::fprintf(stderr, "usage: bench-render-window [--pictures DIR]\n");
            return 2;
        }
    }
    test::XvfbDisplay xvfb;
    std::string why;
    if (!xvfb.start(&why, "1280x720x24")) {
        std::printf("render-window: no virtual display (%s): nothing measured\n", why.c_str());
        return 0;
    }
    ::setenv("SDL_VIDEODRIVER", "x11", 1);

    ui::UIToolkit toolkit(W, H);
    toolkit.setFont(ui::FontFace::openDefault(""));
    // The demo's lobby package, compiled from its source as velmor-pack does, and its banner.
    const fs::path lobbySource = fs::path(VELMOR_SOURCE_DIR) / LOBBY_SOURCE;
    auto lobbyBytes = ui::UIPackageWriter::write(
        ui::UIPackageJson::parse(readText(lobbySource), lobbySource.parent_path()));
    toolkit.packages().setLoader(
        [&](const std::string &path,
            ui::PackageFileType) -> std::optional<std::vector<std::uint8_t>> {
            if (path.rfind(LOBBY_PATH, 0) == 0)
                return lobbyBytes;
            return std::nullopt;
        });
    auto banner = std::make_shared<engine::Image>(
        *engine::ImageCodec::decode(demo::GeneratedMedia::banner()));
    toolkit.packages().setTextureLoader(
        [&](const std::string &path) -> std::shared_ptr<const engine::Image> {
            return path == BANNER_PATH ? banner : nullptr;
        });
    auto qr = QRCodePicture::GenerateQRcode("velmor://room/1001", 256, 256);
    if (!toolkit.packages().addPackageFromBuiltin("base/embed/ui/Hotupdate") ||
        !toolkit.packages().addPackage(LOBBY_PATH) || !qr) {
        std::fprintf(stderr, "render-window: the demo's screens cannot be built\n");
        return 1;
    }

    engine::FrameLoop loop;
    loop.setFast(true);
    loop.screen().setSize(W, H);
    try {
        shell::openShellWindow(loop, toolkit);
    } catch (const std::exception &e) {
        std::printf("render-window: %s: nothing measured\n", e.what());
        return 0;
    }

    std::shared_ptr<ui::GComponent> update = create(toolkit, "ui://Hotupdate/Version");
    std::shared_ptr<ui::GComponent> lobby = create(toolkit, "ui://Lobby/Main");
    update->setFollowParentSize(true);
    auto bar = child<ui::GProgressBar>(*update, "pb_progress");
    auto ok = child<ui::GButton>(*lobby, "btn_ok");
    auto showOnly = [&](const std::shared_ptr<ui::GComponent> &view) {
        for (auto &other : {update, lobby})
            if (other != view)
                other->removeFromParent();
        if (!view->parent()) {
            toolkit.root().addChild(view);
            view->setSize(toolkit.root().width(), toolkit.root().height());
        }
    };
    auto moveBar = [&](int frame) { bar->setValue(frame % 101); };
    // The lobby's ping line changes as pongs come in.
    auto ping = child<ui::GTextField>(*lobby, "tex_ping");
    auto newPing = [&](int frame) {
        ping->setText("ping " + std::to_string(frame % 90 + 10) + " ms");
    };

    const std::vector<Screen> screens = {
        {"update-screen", "the update screen while a pack downloads (status, bar, percentage)",
         [&] {
             showOnly(update);
             update->getController("state")->setSelectedIndex(0);
             child<ui::GTextField>(*update, "tex_info")->setText(Hotupdate::TIP_DOWNLOADING);
             bar->setValue(SHOWN_PROGRESS);
         },
         moveBar},
        {"update-tip", "the update screen with a tip over its status and bar",
         [&] {
             showOnly(update);
             update->getController("state")->setSelectedIndex(VerCheck::TIP_PAGE);
             child<ui::GTextField>(*update, "tex_tip")->setText(Hotupdate::TIP_DOWNLOAD_FAILED);
             bar->setValue(SHOWN_PROGRESS);
         },
         moveBar},
        {"demo-lobby", "the lobby from its UI package with the banner texture",
         [&] {
             showOnly(lobby);
             child<ui::GTextField>(*lobby, "tex_news")->setText(LOBBY_HEADLINE);
             ping->setText(LOBBY_PING);
         },
         newPing},
        {"demo-lobby-tip", "the lobby with its tip, the OK button held down",
         [&] {
             showOnly(lobby);
             lobby->getController("tip")->setSelectedIndex(1);
             child<ui::GTextField>(*lobby, "tex_tip")->setText(LOBBY_TIP);
             ping->setText(LOBBY_PING);
         },
         [&](int frame) {
             ok->setPressed(frame % 2 == 0);
             newPing(frame);
         }},
        {"demo-lobby-qr", "the lobby with the room's QR code",
         [&] {
             showOnly(lobby);
             ok->setPressed(false);
             lobby->getController("tip")->setSelectedIndex(0);
             child<ui::GImage>(*lobby, "img_qr")
                 ->setTexture(std::shared_ptr<const engine::Image>(qr, &qr->image));
             ping->setText(LOBBY_PING);
         },
         newPing},
    };

    engine::Image drawn(W, H, engine::PixelFormat::RGBA32);
    std::vector<std::string> lines;
    for (const Screen &screen : screens) {
        // The first frame of a screen also lays out its texts and makes their glyphs.
        auto firstStart = Clock::now();
        screen.show();
        loop.step();
        double first = std::chrono::duration<double, std::milli>(Clock::now() - firstStart).count();
        // The picture shows the screen as the tour does, before anything moves.
        if (!pictures.empty())
            writePicture(loop.screen(), fs::path(pictures) / (std::string(screen.name) + ".png"));
        for (int i = 0; i < WARM_UP_FRAMES; ++i) {
            screen.change(i);
            loop.step();
        }
        std::vector<double> ms;
        ms.reserve(FRAMES_PER_SCREEN);
        for (int i = 0; i < FRAMES_PER_SCREEN; ++i) {
            screen.change(WARM_UP_FRAMES + i);
            auto start = Clock::now();
            loop.step();
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        // The drawing alone, the same frames without the loop and the window.
        std::vector<double> drawMs;
        drawMs.reserve(FRAMES_PER_SCREEN);
        for (int i = 0; i < FRAMES_PER_SCREEN; ++i) {
            screen.change(WARM_UP_FRAMES + FRAMES_PER_SCREEN + i);
            auto start = Clock::now();
            toolkit.render(drawn);
            drawMs.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        double median = percentile(ms, 0.5), p99 = percentile(ms, 0.99),
               worst = *std::max_element(ms.begin(), ms.end());
        std::printf("render-window: %s at %dx%d: median %.3f ms, 99th percentile %.3f ms, "
                    "slowest %.3f ms of %d frames (drawing alone: median %.3f ms; the screen's "
                    "first frame %.3f ms); 60 fps allows %.3f ms\n",
                    screen.shown, W, H, median, p99, worst, FRAMES_PER_SCREEN,
                    percentile(drawMs, 0.5), first, FRAME_BUDGET_MS);
        char line[256];
        double ratio = p99 / FRAME_BUDGET_MS;
        std::snprintf(line, sizeof line,
                      "BENCH window-frame-%s ours=%.3fms 60fps-frame=%.3fms ratio=%.3f goal=<=1 %s",
                      screen.name, p99, FRAME_BUDGET_MS, ratio, ratio <= 1 ? "MET" : "MISSED");
        lines.push_back(line);
    }
    for (const auto &line : lines)
        std::printf("%s\n", line.c_str());
    return 0;
}
