#include "ui/GButton.h"

namespace velmor::ui {

void GButton::fireClick() {
    if (isDisposed())
        return;
    // A handler may dispose of the screen that holds this button; keep it alive meanwhile.
    auto keep = shared_from_this();
    _onClick.fire();
}

void GButton::dispose() {
    GObject::dispose();
    _onClick.clear();
}

} // namespace velmor::ui
