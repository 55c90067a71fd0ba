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

void GButton::dispose() {
    GObject::dispose();
    _onClick.clear();
}

} // namespace velmor::ui
