#pragma once
// What the window tests share: one virtual display per process (skipped when Xvfb cannot
// start), presses and window events made as SDL events, and pixel checks of what the window
// shows.

#include "SanitizerSupport.h"
#include "XvfbDisplay.h"
#include "engine/Paths.h"

#include "engine/Image.h"
#include "engine/sdl/WindowHost.h"
#include "support/TempDir.h"
#include "ui/GComponent.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmor::test {

struct Rect {
    float x, y, w, h;
};

// An object's rectangle in root pixels.
inline Rect onRoot(const ui::GObject &object) {
    auto [x0, y0] = object.localToRoot(0, 0);
    auto [x1, y1] = object.localToRoot(object.width(), object.height());
    return {x0, y0, x1 - x0, y1 - y0};
}

inline bool near(engine::Color32 a, engine::Color32 b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

inline std::string show(engine::Color32 c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Colours of the update screen's package.
constexpr engine::Color32 BAR{0x3C, 0xB3, 0x71};
constexpr engine::Color32 TRACK{0x30, 0x3A, 0x48};
constexpr engine::Color32 TIP_BACKGROUND{0x2E, 0x3E, 0x52};

class WindowSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pinWindowLibraries();
        xvfb() = new XvfbDisplay;
        if (!xvfb()->start(&problem())) {
            delete xvfb();
            xvfb() = nullptr;
        }
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        // The screenshot files live in the persistent data path, fixed once per process.
        engine::Paths::setPersistentDataPath(dataDir().string());
    }
    static void TearDownTestSuite() {
        delete xvfb();
        xvfb() = nullptr;
    }
    void SetUp() override {
        if (!xvfb())
            GTEST_SKIP() << "no virtual display: " << problem();
    }

    // One folder per process for the files the tests write (the persistent data path, which
    // some classes read only once), removed when the process ends.
    static const std::filesystem::path &dataDir() {
        static const TempDir folder;
        return folder.path();
    }

    void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

    void mouse(Uint32 type, float x, float y) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = host->window().id();
        e.button.which = 0;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = static_cast<int>(x);
        e.button.y = static_cast<int>(y);
        push(e);
    }
    // Press and release; the next frame reads them.
    void press(float x, float y) {
        mouse(SDL_MOUSEBUTTONDOWN, x, y);
        mouse(SDL_MOUSEBUTTONUP, x, y);
    }
    void pressMiddle(const ui::GObject &object) {
        Rect r = onRoot(object);
        press(r.x + r.w / 2, r.y + r.h / 2);
    }

    // A pixel of the window as shown now, by root coordinates from the top-left corner.
    engine::Color32 shownAt(float x, float y) {
        engine::Image shown = host->window().presentedPixels();
        return shown.getPixel32(static_cast<int>(x), shown.height() - 1 - static_cast<int>(y));
    }

    engine::WindowHost *host = nullptr;

private:
    static XvfbDisplay *&xvfb() {
        static XvfbDisplay *display = nullptr;
        return display;
    }
    static std::string &problem() {
        static std::string why;
        return why;
    }
};

} // namespace velmor::test
