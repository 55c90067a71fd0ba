/*
 * Turns a press and a release into a click on the root when both hit the same object, and keeps at
 * most one button looking pressed meanwhile.
 */
#include "ui/PointerInput.h"

#include "ui/GButton.h"
#include "ui/GRoot.h"

namespace velmor::ui {

void PointerInput::down(float x, float y) {
    release();
    auto pressed = _root.hitTest(x, y);
    _pressed = pressed;
    if (auto button = std::dynamic_pointer_cast<GButton>(pressed)) {
        button->setPressed(true);
        _held = button;
    }
}

void PointerInput::up(float x, float y) {
    auto pressed = _pressed.lock();
    // Let go first, so the button no longer looks pressed when its click handlers run; the local
    // pointer still holds the target.
    release();
    if (pressed && pressed == _root.hitTest(x, y))
        _root.clickAt(x, y);
}

void PointerInput::release() {
    if (auto button = _held.lock())
        button->setPressed(false);
    _held.reset();
    _pressed.reset();
}

bool PointerInput::post(Kind kind, float x, float y) {
    if (_route && _route(kind, x, y))
        return true;
    if (kind == Kind::Down)
        down(x, y);
    else
        up(x, y);
    return false;
}

} // namespace velmor::ui
