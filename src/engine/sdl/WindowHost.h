#pragma once
// The scene component that runs a desktop window with the frame loop: each frame it reads the
// window's events (size to the Screen, focus to pause and resume, close to the normal quit,
// pointer presses to whoever handles input), and at the end of the frame's updates it has the
// frame drawn and shows the Screen's frame buffer.
//
// Main thread only.

#include "engine/Component.h"
#include "engine/sdl/SdlWindow.h"

#include <functional>
#include <memory>

namespace velmor::engine {

class Screen;

class WindowHost : public Component {
public:
    using PointerHandler = std::function<void(const WindowEvent &)>;
    using ResizeHandler = std::function<void(int width, int height)>;
    // Draws the frame and hands it to the Screen (Screen::setFrameBuffer).
    using Drawer = std::function<void(Screen &)>;

    explicit WindowHost(std::unique_ptr<SdlWindow> window) : _window(std::move(window)) {}

    SdlWindow &window() { return *_window; }

    void setPointerHandler(PointerHandler handler) { _pointer = std::move(handler); }
    // Called at once with the window's size, then on every change of it.
    void setResizeHandler(ResizeHandler handler);
    void setDrawer(Drawer drawer) { _drawer = std::move(drawer); }

    // Reads the window's events now; update() does this every frame.
    void pumpEvents();
    // Draws and shows the frame now; lateUpdate() does this every frame.
    void presentFrame();

protected:
    void awake() override;
    void update() override { pumpEvents(); }
    void lateUpdate() override { presentFrame(); }

private:
    void resized(int width, int height);

    std::unique_ptr<SdlWindow> _window;
    PointerHandler _pointer;
    ResizeHandler _resize;
    Drawer _drawer;
};

} // namespace velmor::engine
