/*
 * Keeps an object's rectangle, decides whether it shows, and ties it to its parent. setRelations
 * records a design rectangle, and applyRelations later derives the current one from it and the
 * parent's new size. dispose marks the object, tells its listeners, then leaves the parent.
 */
#include "ui/GObject.h"

#include "ui/GComponent.h"

namespace velmor::ui {

void GObject::setPosition(float x, float y) {
    _x = x;
    _y = y;
}

void GObject::setSize(float width, float height) {
    if (width < 0)
        width = 0;
    if (height < 0)
        height = 0;
    if (width == _width && height == _height)
        return;
    _width = width;
    _height = height;
    sizeChanged();
}

bool GObject::shown() const {
    if (!_visible)
        return false;
    // A gear without a parent, or naming a controller the parent lacks, hides nothing.
    if (_gearController.empty() || _parent == nullptr)
        return true;
    auto controller = _parent->getController(_gearController);
    if (!controller)
        return true;
    int page = controller->selectedIndex();
    // Pages 0x5 show the object on pages 0 and 2. The mask has 32 bits and a shift past them is
    // undefined, so a page from 32 up hides it.
    return page < 32 && (_gearPages >> page & 1u) != 0;
}

void GObject::setGear(std::string controllerName, std::uint32_t pages) {
    _gearController = std::move(controllerName);
    _gearPages = pages;
}

void GObject::setRelations(std::uint8_t flags, float designParentWidth, float designParentHeight) {
    _relations = flags;
    // The position and size must already be the designed ones here.
    _designX = _x;
    _designY = _y;
    _designWidth = _width;
    _designHeight = _height;
    _designParentWidth = designParentWidth;
    _designParentHeight = designParentHeight;
}

void GObject::applyRelations(float parentWidth, float parentHeight) {
    if (_followParentSize) {
        setSize(parentWidth, parentHeight);
        return;
    }
    if (_relations == 0)
        return;
    // Measured from the design size, so repeated resizes do not add up: a parent designed 640 wide
    // and now 800 moves a centred object by 80 and a right-bound one by 160.
    float dw = parentWidth - _designParentWidth;
    float dh = parentHeight - _designParentHeight;
    float x = _designX, y = _designY, w = _designWidth, h = _designHeight;
    if (_relations & RELATION_WIDTH)
        w += dw;
    else if (_relations & RELATION_CENTER_X)
        x += dw / 2;
    else if (_relations & RELATION_RIGHT)
        x += dw;
    if (_relations & RELATION_HEIGHT)
        h += dh;
    else if (_relations & RELATION_CENTER_Y)
        y += dh / 2;
    else if (_relations & RELATION_BOTTOM)
        y += dh;
    setPosition(x, y);
    setSize(w, h);
}

std::pair<float, float> GObject::localToRoot(float x, float y) const {
    float px = _x + x, py = _y + y;
    for (const GComponent *p = _parent; p; p = p->parent()) {
        px = p->x() + p->contentOffsetX() + px * p->contentScale();
        py = p->y() + p->contentOffsetY() + py * p->contentScale();
    }
    return {px, py};
}

void GObject::removeFromParent() {
    if (_parent)
        _parent->removeChild(shared_from_this());
}

void GObject::dispose() {
    if (_disposed)
        return;
    // Set before the listeners run, so a dispose call from one of them returns at once.
    _disposed = true;
    // Listeners may drop their hold on this object; keep it alive until the end.
    auto keep = weak_from_this().lock();
    _onDisposed.fire();
    _onDisposed.clear();
    if (_parent)
        removeFromParent();
    _onChanged.clear();
}

} // namespace velmor::ui
