#include "ui/GRoot.h"

#include "ui/GButton.h"
#include "ui/GTextField.h"

#include <chrono>
#include <cmath>

namespace velmor::ui {
namespace {

std::shared_ptr<GObject> hit(const GComponent &parent, float x, float y) {
    const auto &children = parent.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        const auto &child = *it;
        // Text is not touchable: a label over a button lets the press through to it.
        if (!child->shown() || dynamic_cast<const GTextField *>(child.get()))
            continue;
        float lx = x - child->x(), ly = y - child->y();
        if (lx < 0 || ly < 0 || lx >= child->width() || ly >= child->height())
            continue;
        if (auto component = std::dynamic_pointer_cast<GComponent>(child)) {
            // Children of a scaled component are placed in its content's pixels.
            float cx = (lx - component->contentOffsetX()) / component->contentScale();
            float cy = (ly - component->contentOffsetY()) / component->contentScale();
            if (auto inner = hit(*component, cx, cy))
                return inner;
            // A component with a fill catches the press; a bare one lets it through.
            if (component->background() >> 24 == 0)
                continue;
        }
        return child;
    }
    return nullptr;
}

} // namespace

GRoot::GRoot() {
    _clock = [] {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
}

std::shared_ptr<GRoot> GRoot::create(int width, int height) {
    auto root = std::shared_ptr<GRoot>(new GRoot());
    root->setName("GRoot");
    root->setSize(static_cast<float>(width), static_cast<float>(height));
    return root;
}

std::shared_ptr<GObject> GRoot::hitTest(float x, float y) const {
    return hit(*this, x, y);
}

bool GRoot::clickAt(float x, float y) {
    auto button = std::dynamic_pointer_cast<GButton>(hitTest(x, y));
    if (!button)
        return false;
    double now = _clock();
    InputEvent input{x, y, false};
    input.isDoubleClick = _lastClicked.lock() == button &&
                          now - _lastClickTime <= DOUBLE_CLICK_SECONDS &&
                          std::hypot(x - _lastClickX, y - _lastClickY) <= DOUBLE_CLICK_DISTANCE;
    // A double click ends the sequence: a third press starts a new one.
    _lastClicked = input.isDoubleClick ? std::weak_ptr<GObject>() : std::weak_ptr<GObject>(button);
    _lastClickTime = now;
    _lastClickX = x;
    _lastClickY = y;
    button->fireClick(input);
    return true;
}

} // namespace velmor::ui
