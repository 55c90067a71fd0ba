/*
 * Keeps an ordered list of shared children, each with a plain pointer back to its parent, and maps
 * the component's real size to the content size its children are laid out on. Adding, moving and
 * removing keep list and back pointer in step and end with childrenChanged(). sizeChanged() works
 * out the content size, scale and offset first and then passes the content size to the children's
 * relations.
 */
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
    // From here on use keep: child may refer to an entry of the very list that detach() erases
    // from.
    if (child->_parent)
        child->_parent->detach(*child);
    // Clamp after detaching, because the list may just have become shorter. Re-adding one of three
    // children with addChild passes index 3, two remain, and it goes in at 2, the end.
    index = std::clamp(index, 0, numChildren());
    _children.insert(_children.begin() + index, keep);
    keep->_parent = this;
    if (keep->followsParentSize())
        keep->setSize(contentWidth(), contentHeight());
    childrenChanged();
}

void GComponent::detach(GObject &child) {
    auto it = std::find_if(_children.begin(), _children.end(),
                           [&](const auto &c) { return c.get() == &child; });
    if (it == _children.end())
        return;
    // Clear the back pointer before the erase, which may release the last reference to the child.
    child._parent = nullptr;
    _children.erase(it);
    childrenChanged();
}

void GComponent::removeChild(const std::shared_ptr<GObject> &child) {
    if (child && child->_parent == this)
        detach(*child);
}

void GComponent::removeChildren() {
    // The local list holds the children until the method ends, so their back pointers can be
    // cleared after _children is already empty.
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

void GComponent::setScaleMode(ScaleMode mode, float designWidth, float designHeight) {
    // A design size that is not positive turns scaling off, which keeps sizeChanged() from
    // dividing by zero.
    _scaleMode = designWidth > 0 && designHeight > 0 ? mode : ScaleMode::None;
    _designWidth = designWidth;
    _designHeight = designHeight;
    setFollowParentSize(_scaleMode != ScaleMode::None);
    // Called directly because the mapping changes with the mode even when the component's size
    // does not.
    sizeChanged();
}

void GComponent::sizeChanged() {
    const float w = width(), h = height();
    _contentWidth = w;
    _contentHeight = h;
    _contentScale = 1;
    _contentOffsetX = _contentOffsetY = 0;
    if (_scaleMode != ScaleMode::None && w > 0 && h > 0) {
        // Example: a 1280 x 720 design in 1920 x 1440 gives sx 1.5 and sy 2. Fit scales by 1.5 and
        // puts 180 pixels above and below; Expand and MatchWidth also scale by 1.5 but lay out on
        // 1280 x 960; MatchHeight scales by 2 and lays out on 960 x 720.
        const float sx = w / _designWidth, sy = h / _designHeight;
        switch (_scaleMode) {
        case ScaleMode::Fit:
        case ScaleMode::Expand:
            _contentScale = std::min(sx, sy);
            break;
        case ScaleMode::MatchWidth:
            _contentScale = sx;
            break;
        case ScaleMode::MatchHeight:
            _contentScale = sy;
            break;
        case ScaleMode::None:
            break;
        }
        if (_scaleMode == ScaleMode::Fit) {
            // Letterbox: the design area whole and centred, the rest shows the background.
            _contentWidth = _designWidth;
            _contentHeight = _designHeight;
            _contentOffsetX = (w - _designWidth * _contentScale) / 2;
            _contentOffsetY = (h - _designHeight * _contentScale) / 2;
        } else {
            _contentWidth = w / _contentScale;
            _contentHeight = h / _contentScale;
        }
    }
    for (auto &child : _children)
        child->applyRelations(_contentWidth, _contentHeight);
}

void GComponent::dispose() {
    if (isDisposed())
        return;
    // This copy keeps the children alive and reachable once removeChildren() has emptied the list.
    // They are therefore disposed after their link to this component is cut.
    auto children = _children;
    GObject::dispose();
    removeChildren();
    for (auto &child : children)
        child->dispose();
    for (auto &controller : _controllers)
        controller->onChanged().clear();
}

} // namespace velmor::ui
