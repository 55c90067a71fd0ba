/*
 * Runs one SDL window in both directions: pollEvents() drains SDL's queue through translate(),
 * which keeps the events it has a kind for, and present() copies a finished frame onto the
 * window's surface. Frames are stored bottom row first while SDL surfaces start at the top, so
 * present() and presentedPixels() each reverse the rows. open() takes the video and event
 * subsystems and gives them back if a later step fails; once the object exists, its destructor
 * does so.
 */
#include "engine/sdl/SdlWindow.h"

#include "engine/sdl/SdlLibrary.h"

#include "engine/sdl/SdlApi.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <strings.h>

namespace velmor::engine {
namespace {

constexpr Uint32 SUBSYSTEMS = SDL_INIT_VIDEO | SDL_INIT_EVENTS;

// Video drivers that show nothing: SDL falls back to them without a display, so a window on
// them would run invisibly. Used only when SDL_VIDEODRIVER names them.
constexpr const char *INVISIBLE_DRIVERS[] = {"offscreen", "dummy", "evdev"};

bool askedFor(const char *driver) {
    const char *wanted = std::getenv("SDL_VIDEODRIVER");
    // Case does not matter: SDL_VIDEODRIVER=Dummy asks for "dummy". Unset, it asks for nothing.
    return wanted && strcasecmp(wanted, driver) == 0;
}

// The reason to refuse the driver SDL started with, or nothing when it shows a window.
std::optional<std::string> invisibleDriver() {
    const char *driver = sdl::api().GetCurrentVideoDriver();
    if (!driver)
        return std::string("no video driver");
    for (const char *invisible : INVISIBLE_DRIVERS) {
        if (strcasecmp(driver, invisible) == 0 && !askedFor(driver))
            return std::string("only SDL's '") + driver +
                   "' video driver, which shows nothing (SDL_VIDEODRIVER=" + driver +
                   " uses it anyway)";
    }
    return std::nullopt;
}

std::string sdlError(const char *what) {
    std::string reason = sdl::lastError();
    return reason.empty() ? std::string(what) : std::string(what) + ": " + reason;
}

} // namespace

std::unique_ptr<SdlWindow> SdlWindow::open(const std::string &title, int width, int height,
                                           std::string *error) {
    // Loaded ahead of acquire() because the hints are SDL calls themselves and have to be in place
    // before the video subsystem starts and the window is made.
    if (!sdl::loadApi()) {
        if (error)
            *error = sdlError("no display");
        return nullptr;
    }
    // Touch is read as touch; the copies SDL would also make as mouse presses would click twice.
    sdl::api().SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    sdl::api().SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    // Losing focus must not minimise a full-screen window behind the player's back.
    sdl::api().SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // The frame is drawn in software: the window system's own surface shows it, without loading
    // a 3D driver for a copy.
    sdl::api().SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!sdl::acquire(SUBSYSTEMS)) {
        if (error)
            *error = sdlError("no display");
        return nullptr;
    }
    if (auto refused = invisibleDriver()) {
        if (error)
            *error = "no display: " + *refused;
        sdl::release(SUBSYSTEMS);
        return nullptr;
    }
    // Small sizes are raised here as well, because the minimum is set on the window only after it
    // exists: a request for 10 by 300 asks SDL for 64 by 300.
    width = std::max(width, MIN_SIZE);
    height = std::max(height, MIN_SIZE);
    SDL_Window *window =
        sdl::api().CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                width, height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
    if (!window) {
        // The reason is read before release(), which may shut SDL down and lose it.
        if (error)
            *error = sdlError("cannot create a window");
        sdl::release(SUBSYSTEMS);
        return nullptr;
    }
    sdl::api().SetWindowMinimumSize(window, MIN_SIZE, MIN_SIZE);
    return std::unique_ptr<SdlWindow>(new SdlWindow(window));
}

SdlWindow::~SdlWindow() {
    // The window goes first, while the video subsystem it lives in is still held.
    sdl::api().DestroyWindow(_window);
    sdl::release(SUBSYSTEMS);
}

int SdlWindow::width() const {
    int w = 0, h = 0;
    sdl::api().GetWindowSize(_window, &w, &h);
    return w;
}

int SdlWindow::height() const {
    int w = 0, h = 0;
    sdl::api().GetWindowSize(_window, &w, &h);
    return h;
}

std::uint32_t SdlWindow::id() const {
    return sdl::api().GetWindowID(_window);
}

void SdlWindow::setSize(int width, int height) {
    sdl::api().SetWindowSize(_window, std::max(width, MIN_SIZE), std::max(height, MIN_SIZE));
}

std::vector<WindowEvent> SdlWindow::pollEvents() {
    std::vector<WindowEvent> out;
    SDL_Event event;
    while (sdl::api().PollEvent(&event))
        translate(event, out);
    return out;
}

bool SdlWindow::postPointer(WindowEvent::Kind kind, float x, float y) {
    const bool down = kind == WindowEvent::Kind::PointerDown;
    if (!down && kind != WindowEvent::Kind::PointerUp)
        return false;
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    // The fields match the filters in translate(): this window's id, the left button and a mouse
    // that is not SDL's touch mouse. Otherwise the posted press would be dropped on its way back.
    event.button.windowID = id();
    event.button.which = 0;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = static_cast<int>(std::lround(x));
    event.button.y = static_cast<int>(std::lround(y));
    // PushEvent gives 1 when the event is queued, 0 when an event filter drops it and a negative
    // number on error.
    return sdl::api().PushEvent(&event) == 1;
}

void SdlWindow::translate(const SDL_Event &event, std::vector<WindowEvent> &out) const {
    using Kind = WindowEvent::Kind;
    Uint32 mine = id();
    switch (event.type) {
    case SDL_QUIT:
        out.push_back({Kind::Close});
        break;
    case SDL_WINDOWEVENT:
        if (event.window.windowID != mine)
            break;
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            out.push_back({Kind::Close});
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // SIZE_CHANGED also follows a setSize() from the program, unlike
            // SDL_WINDOWEVENT_RESIZED, which reports changes from outside.
            out.push_back({Kind::Resized, 0, 0, event.window.data1, event.window.data2});
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            out.push_back({Kind::FocusLost});
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            out.push_back({Kind::FocusGained});
            break;
        default:
            break;
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        // Presses that SDL derived from touch are skipped because the finger cases below already
        // report them; other buttons have no event kind.
        if (event.button.windowID != mine || event.button.which == SDL_TOUCH_MOUSEID ||
            event.button.button != SDL_BUTTON_LEFT)
            break;
        out.push_back({event.type == SDL_MOUSEBUTTONDOWN ? Kind::PointerDown : Kind::PointerUp,
                       static_cast<float>(event.button.x), static_cast<float>(event.button.y)});
        break;
    case SDL_MOUSEMOTION:
        if (event.motion.windowID != mine || event.motion.which == SDL_TOUCH_MOUSEID)
            break;
        out.push_back({Kind::PointerMove, static_cast<float>(event.motion.x),
                       static_cast<float>(event.motion.y)});
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: {
        // Touch positions come normalised to the window (0..1).
        Kind kind = event.type == SDL_FINGERDOWN ? Kind::PointerDown
                    : event.type == SDL_FINGERUP ? Kind::PointerUp
                                                 : Kind::PointerMove;
        // In an 800 by 600 window a touch at 0.25, 0.5 becomes the pixel 200, 300.
        out.push_back({kind, event.tfinger.x * static_cast<float>(width()),
                       event.tfinger.y * static_cast<float>(height())});
        break;
    }
    default:
        break;
    }
}

void SdlWindow::present(const Image &frame) {
    if (frame.empty())
        return;
    // Fetched for each frame because a resize invalidates the old surface. The window owns it, so
    // it is not freed here.
    SDL_Surface *target = sdl::api().GetWindowSurface(_window);
    if (!target)
        return;
    const int w = frame.width(), h = frame.height();
    // Rows are packed without padding: 100 pixels of three channels make a pitch of 300 bytes.
    const std::size_t pitch = static_cast<std::size_t>(w) * frame.channels();
    _rows.resize(pitch * static_cast<std::size_t>(h));
    // With three rows, row 0 of the copy comes from row 2 of the frame, row 1 from row 1 and row 2
    // from row 0.
    for (int y = 0; y < h; ++y)
        std::memcpy(_rows.data() + pitch * static_cast<std::size_t>(y),
                    frame.data() + pitch * static_cast<std::size_t>(h - 1 - y), pitch);
    Uint32 format =
        frame.format() == PixelFormat::RGBA32 ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24;
    // The surface borrows the pixels of _rows instead of copying them, so the vector must keep its
    // storage until FreeSurface, which leaves the pixels alone.
    SDL_Surface *source = sdl::api().CreateRGBSurfaceWithFormatFrom(
        _rows.data(), w, h, frame.channels() * 8, static_cast<int>(pitch), format);
    if (!source)
        return;
    // The UI draws opaque frames; an alpha channel must not blend with the last frame.
    sdl::api().SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
    if (w == target->w && h == target->h)
        sdl::api().UpperBlit(source, nullptr, target, nullptr);
    else
        sdl::api().UpperBlitScaled(source, nullptr, target, nullptr);
    sdl::api().FreeSurface(source);
    sdl::api().UpdateWindowSurface(_window);
}

Image SdlWindow::presentedPixels() const {
    SDL_Surface *shown = sdl::api().GetWindowSurface(_window);
    if (!shown)
        return {};
    // Conversion makes a separate surface in a known three-byte layout, whatever format the window
    // uses; unlike the window's own, this one has to be freed below.
    SDL_Surface *rgb = sdl::api().ConvertSurfaceFormat(shown, SDL_PIXELFORMAT_RGB24, 0);
    if (!rgb)
        return {};
    Image out(rgb->w, rgb->h);
    const std::size_t pitch = static_cast<std::size_t>(rgb->w) * 3;
    sdl::api().LockSurface(rgb);
    // Rows are copied singly, since SDL may pad them: five RGB pixels take 15 bytes but can have a
    // pitch of 16. The target index turns the picture bottom-up again.
    for (int y = 0; y < rgb->h; ++y)
        std::memcpy(out.data() + pitch * static_cast<std::size_t>(rgb->h - 1 - y),
                    static_cast<const std::uint8_t *>(rgb->pixels) +
                        static_cast<std::size_t>(rgb->pitch) * static_cast<std::size_t>(y),
                    pitch);
    sdl::api().UnlockSurface(rgb);
    sdl::api().FreeSurface(rgb);
    return out;
}

} // namespace velmor::engine
