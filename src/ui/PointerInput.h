#pragma once
// The pointer as the UI reads it: a click is a press and a release over the same object, as the
// player would expect of a button; the root then decides what was clicked and whether it was a
// double click. While a press is held over a button the button looks pressed.
//
// Presses come from the window (the player's mouse or finger), or are made in code (a script
// showing itself, tests) through post(): with a route set (the window's own event queue) they
// take the player's way in; without one they reach this input at once.
//
// Main thread only. Coordinates are root pixels from the top-left corner.

#include <functional>
#include <memory>

namespace velmor::ui {

class GButton;
class GObject;
class GRoot;

class PointerInput {
public:
    enum class Kind { Down, Up };
    // Hands a press made in code to where the player's presses come from; false when it cannot
    // (the window is gone), and the press then reaches this input at once.
    using Route = std::function<bool(Kind kind, float x, float y)>;

    explicit PointerInput(GRoot &root) : _root(root) {}

    void down(float x, float y);
    // Clicks when the release is over the object the press went down on.
    void up(float x, float y);

    // True when the press went the route's way, false when it reached this input at once.
    bool post(Kind kind, float x, float y);
    void setRoute(Route route) { _route = std::move(route); }
    bool hasRoute() const { return static_cast<bool>(_route); }

private:
    void release();

    GRoot &_root;
    Route _route;
    std::weak_ptr<GObject> _pressed;
    std::weak_ptr<GButton> _held; // the button shown pressed
};

} // namespace velmor::ui
