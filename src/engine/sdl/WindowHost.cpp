/*
 * Links the window to the frame loop: pumpEvents() turns size, focus and close events into calls
 * on the loop or its Screen and passes pointer events to the handler, and presentFrame() draws and
 * then shows what the Screen holds. A handler or drawer that is not set is skipped.
 */
#include "engine/sdl/WindowHost.h"

#include "engine/FrameLoop.h"

namespace velmor::engine {

// Gives the Screen its first size without waiting for a resize event.
void WindowHost::awake() {
    loop().screen().setSize(_window->width(), _window->height());
}

void WindowHost::setResizeHandler(ResizeHandler handler) {
    _resize = std::move(handler);
    if (_resize)
        _resize(_window->width(), _window->height());
}

void WindowHost::resized(int width, int height) {
    // The Screen is updated first, so a handler that reads it finds the new size.
    loop().screen().setSize(width, height);
    if (_resize)
        _resize(width, height);
}

void WindowHost::pumpEvents() {
    using Kind = WindowEvent::Kind;
    for (const WindowEvent &event : _window->pollEvents()) {
        switch (event.kind) {
        case Kind::Close:
            loop().requestQuit();
            break;
        case Kind::Resized:
            resized(event.width, event.height);
            break;
        case Kind::FocusLost:
            loop().setPaused(true);
            break;
        case Kind::FocusGained:
            loop().setPaused(false);
            break;
        default:
            if (_pointer)
                _pointer(event);
            break;
        }
    }
}

void WindowHost::presentFrame() {
    Screen &screen = loop().screen();
    if (_drawer)
        _drawer(screen);
    // Without a drawer of its own the Screen's (if any) draws the frame as it is read.
    if (const auto &frame = screen.frameBuffer())
        _window->present(*frame);
}

} // namespace velmor::engine
