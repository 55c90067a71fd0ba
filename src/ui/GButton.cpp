#include "ui/GButton.h"

namespace velmor::ui {

void GButton::fireClick() {
    fireClick(InputEvent{});
}

void GButton::fireClick(const InputEvent &input) {
    if (isDisposed())
        return;
    // A handler may dispose of the screen that holds this button; keep it alive meanwhile.
    auto keep = shared_from_this();
    _onClick.fire(EventContext{keep, input});
}

Color GButton::shownFill() const {
    if (!_pressed)
        return _fill;
    auto shade = [](Color c, int shift) {
        return (c >> shift & 0xFF) * PRESSED_SHADE / 255 << shift;
    };
    return (_fill & 0xFF000000u) | shade(_fill, 16) | shade(_fill, 8) | shade(_fill, 0);
}

void GButton::dispose() {
    GObject::dispose();
    _onClick.clear();
}

} // namespace velmor::ui
