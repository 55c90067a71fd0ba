#include "ui/GComponent.h"

#include <algorithm>

namespace velmor::ui {

void GComponent::addChild(const std::shared_ptr<GObject> &child) {
    addChildAt(child, numChildren());
}

void GComponent::addChildAt(const std::shared_ptr<GObject> &child, int index) {
    if (!child || child.get() == this)
        return;
    // Hold a reference while the child moves: its old parent may hold the only one.
    std::shared_ptr<GObject> keep = child;
    if (child->_parent)
        child->_parent->detach(*child);
    index = std::clamp(index, 0, numChildren());
    _children.insert(_children.begin() + index, keep);
    keep->_parent = this;
    if (keep->followsParentSize())
        keep->setSize(width(), height());
    childrenChanged();
}

void GComponent::detach(GObject &child) {
    auto it = std::find_if(_children.begin(), _children.end(),
                           [&](const auto &c) { return c.get() == &child; });
    if (it == _children.end())
        return;
    child._parent = nullptr;
    _children.erase(it);
    childrenChanged();
}

void GComponent::removeChild(const std::shared_ptr<GObject> &child) {
    if (child && child->_parent == this)
        detach(*child);
}

void GComponent::removeChildren() {
    auto old = std::move(_children);
    _children.clear();
    for (auto &child : old)
        child->_parent = nullptr;
    childrenChanged();
}

std::shared_ptr<GObject> GComponent::getChildAt(int index) const {
    if (index < 0 || index >= numChildren())
        return nullptr;
    return _children[index];
}

int GComponent::getChildIndex(const GObject *child) const {
    for (int i = 0; i < numChildren(); ++i) {
        if (_children[i].get() == child)
            return i;
    }
    return -1;
}

std::shared_ptr<GObject> GComponent::getChild(const std::string &name) const {
    for (const auto &child : _children) {
        if (child->name() == name)
            return child;
    }
    return nullptr;
}

void GComponent::addController(std::shared_ptr<Controller> controller) {
    if (controller)
        _controllers.push_back(std::move(controller));
}

std::shared_ptr<Controller> GComponent::getController(const std::string &name) const {
    for (const auto &controller : _controllers) {
        if (controller->name() == name)
            return controller;
    }
    return nullptr;
}

void GComponent::sizeChanged() {
    for (auto &child : _children)
        child->applyRelations(width(), height());
}

void GComponent::dispose() {
    if (isDisposed())
        return;
    auto children = _children;
    GObject::dispose();
    removeChildren();
    for (auto &child : children)
        child->dispose();
    for (auto &controller : _controllers)
        controller->onChanged().clear();
}

} // namespace velmor::ui
