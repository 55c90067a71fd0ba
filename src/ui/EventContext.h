#pragma once
// What a click handler is told: the object clicked and the input that did it. A press made in
// code (fireClick, Enter on the console) has no position and is never a double click.

#include <memory>

namespace velmor::ui {

class GObject;

struct InputEvent {
    float x = 0, y = 0; // root pixels
    bool isDoubleClick = false;
};

struct EventContext {
    // Weak: a script may keep the context after the object is gone.
    std::weak_ptr<GObject> sender;
    InputEvent inputEvent;
};

} // namespace velmor::ui
