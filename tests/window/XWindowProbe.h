#pragma once
// Another program's window on an X display, seen as a person sees it: found by its title, its
// pixels read back from the server, and closed as a window manager closes it (WM_DELETE_WINDOW).
// X errors (a window that went away meanwhile) are counted, never fatal to the test. Xlib stays in
// the source file: its macros (None, Status, Bool) would clash with the test framework's names.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// Pixels by window coordinates, top row first.
struct WindowPicture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

class XWindowProbe {
public:
    // An X window id; 0 is none.
    using WindowId = unsigned long;

    explicit XWindowProbe(const std::string &display);
    ~XWindowProbe();
    XWindowProbe(const XWindowProbe &) = delete;
    XWindowProbe &operator=(const XWindowProbe &) = delete;

    bool connected() const { return _display != nullptr; }
    // A mapped window titled `title` below the root (top level or one level down), or 0.
    WindowId find(const std::string &title);
    // The window's pixels now, or nothing when they cannot be read.
    std::optional<WindowPicture> capture(WindowId window);
    // What a window manager sends when the user closes the window (WM_DELETE_WINDOW).
    bool requestClose(WindowId window);
    // X errors seen so far by any probe of this process.
    static int errors();

private:
    WindowId search(WindowId parent, const std::string &title, int depth);
    std::string titleOf(WindowId window);

    void *_display = nullptr;
};

} // namespace velmor::test
