#include "ui/GRoot.h"

#include "ui/GButton.h"

namespace velmor::ui {
namespace {

std::shared_ptr<GObject> hit(const GComponent &parent, float x, float y) {
    const auto &children = parent.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        const auto &child = *it;
        if (!child->shown())
            continue;
        float lx = x - child->x(), ly = y - child->y();
        if (lx < 0 || ly < 0 || lx >= child->width() || ly >= child->height())
            continue;
        if (auto component = std::dynamic_pointer_cast<GComponent>(child)) {
            if (auto inner = hit(*component, lx, ly))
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
    button->fireClick();
    return true;
}

} // namespace velmor::ui
