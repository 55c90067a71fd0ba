/*
 * Reaches into another program's window through Xlib: find() walks the window tree by title, and
 * the id it returns feeds capture() and requestClose(). Windows can vanish between two calls, so
 * the constructor installs an error handler before opening the display, and failures come back as
 * 0, false or nullopt. The handler and its count belong to the process, so probes share them.
 */
#include "XWindowProbe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmor::test {
namespace {

int &errorCount() {
    static int count = 0;
    return count;
}

// Xlib's default handler ends the process; this one returns, so the failed call reports failure to
// its caller instead.
int onError(Display *, XErrorEvent *) {
    ++errorCount();
    return 0;
}

// Scales one colour field to 0..255 whatever its width: with mask 0xF800 the shift is 11 and top
// is 31, so a field of 16 gives 16 * 255 / 31 = 131. A zero mask must leave early, or the shift
// loop would find no set bit and the division would be by zero.
int channel(unsigned long pixel, unsigned long mask) {
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    unsigned long value = (pixel & mask) >> shift;
    unsigned long top = mask >> shift;
    return static_cast<int>(value * 255 / top);
}

Display *display(void *d) {
    return static_cast<Display *>(d);
}

} // namespace

XWindowProbe::XWindowProbe(const std::string &name) {
    XSetErrorHandler(&onError);
    _display = XOpenDisplay(name.c_str());
}

XWindowProbe::~XWindowProbe() {
    if (_display)
        XCloseDisplay(display(_display));
}

int XWindowProbe::errors() {
    return errorCount();
}

XWindowProbe::WindowId XWindowProbe::find(const std::string &title) {
    if (!_display)
        return 0;
    return search(DefaultRootWindow(display(_display)), title, 2);
}

std::optional<WindowPicture> XWindowProbe::capture(WindowId window) {
    Display *d = display(_display);
    if (!d || !window)
        return std::nullopt;
    XWindowAttributes attributes{};
    // XGetImage raises BadMatch on a window that is not viewable, so such windows are turned away
    // first.
    if (!XGetWindowAttributes(d, window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    XImage *image =
        XGetImage(d, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    XSync(d, False);
    if (!image)
        return std::nullopt;
    WindowPicture picture{attributes.width, attributes.height, {}};
    picture.pixels.reserve(static_cast<size_t>(attributes.width) * attributes.height);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            picture.pixels.push_back({channel(pixel, image->red_mask),
                                      channel(pixel, image->green_mask),
                                      channel(pixel, image->blue_mask)});
        }
    }
    XDestroyImage(image);
    return picture;
}

bool XWindowProbe::requestClose(WindowId window) {
    Display *d = display(_display);
    if (!d || !window)
        return false;
    // With an empty event mask the server delivers the message to the client that created the
    // window. Format 32 selects the data.l members. The result says only that the event was sent,
    // not that the window closed.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(d, window, False, NoEventMask, &event);
    XSync(d, False);
    return sent != 0;
}

std::string XWindowProbe::titleOf(WindowId window) {
    Display *d = display(_display);
    std::string title;
    char *name = nullptr;
    if (XFetchName(d, window, &name) && name) {
        title = name;
        XFree(name);
    }
    if (!title.empty())
        return title;
    // _NET_WM_NAME, UTF-8, which some programs set alone.
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = nullptr;
    Atom property = XInternAtom(d, "_NET_WM_NAME", False);
    // The length counts 32-bit units, so at most 4096 bytes of title are read.
    if (XGetWindowProperty(d, window, property, 0, 1024, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char *>(data), count);
        XFree(data);
    }
    return title;
}

XWindowProbe::WindowId XWindowProbe::search(WindowId parent, const std::string &title, int depth) {
    Display *d = display(_display);
    Window root, up, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &count))
        return 0;
    WindowId found = 0;
    // Depth-first: a matching child wins before its own children are tried. The loop ends through
    // `found` rather than a return, so the child list is still freed.
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d, children[i], &attributes) &&
            attributes.map_state == IsViewable && titleOf(children[i]) == title)
            found = children[i];
        else if (depth > 1)
            found = search(children[i], title, depth - 1);
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace velmor::test
