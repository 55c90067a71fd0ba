#pragma once
// The desktop window: shows the engine's frame buffer and turns the window system's input into
// plain window events (pointer presses in window pixels from the top-left corner, size, focus,
// close). Software presentation through the window's own surface, so it works on any display,
// a virtual one included.
//
// Main thread only. SDL is reached only through this class and the other Sdl* classes here.

#include "engine/Image.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace velmor::engine {

struct WindowEvent {
    enum class Kind { PointerDown, PointerUp, PointerMove, Resized, FocusLost, FocusGained, Close };
    Kind kind = Kind::PointerMove;
    // Pointer events: window pixels, (0, 0) the top-left corner.
    float x = 0, y = 0;
    // Resized: the new size in pixels.
    int width = 0, height = 0;
};

class SdlWindow {
public:
    static constexpr int MIN_SIZE = 64;

    // Null (and the reason in *error) when there is no display or SDL cannot make a window.
    static std::unique_ptr<SdlWindow> open(const std::string &title, int width, int height,
                                           std::string *error = nullptr);
    ~SdlWindow();
    SdlWindow(const SdlWindow &) = delete;
    SdlWindow &operator=(const SdlWindow &) = delete;

    int width() const;
    int height() const;
    // The SDL id of the window, for events made in code (tests).
    std::uint32_t id() const;
    void setSize(int width, int height);

    // Everything the window system reported since the last call, oldest first.
    std::vector<WindowEvent> pollEvents();
    // Queues a left mouse press or release at the point (window pixels) among the window
    // system's own events, so the next pollEvents() reads it as the player's; false when SDL
    // refused it. Only PointerDown and PointerUp are made.
    bool postPointer(WindowEvent::Kind kind, float x, float y);

    // Shows the frame (rows bottom-up), stretched when its size differs from the window's.
    void present(const Image &frame);
    // What the window shows now, rows bottom-up like the frame buffer (RGB).
    Image presentedPixels() const;

private:
    explicit SdlWindow(SDL_Window *window) : _window(window) {}
    void translate(const SDL_Event &event, std::vector<WindowEvent> &out) const;

    SDL_Window *_window = nullptr;
    // The frame turned top-down, kept between frames to avoid reallocating it.
    std::vector<std::uint8_t> _rows;
};

} // namespace velmor::engine
