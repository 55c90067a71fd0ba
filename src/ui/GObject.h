#pragma once
// The base of every UI object: name, position and size in its parent's pixels, visibility, and
// the controller gear that shows it only on some pages of a parent controller.
//
// Main thread only. Objects are shared: the parent holds its children, callers may hold any
// object; a parent is a plain back pointer cleared when the child leaves it.

#include "ui/EventListeners.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace velmor::ui {

class GComponent;

class GObject : public std::enable_shared_from_this<GObject> {
public:
    virtual ~GObject() = default;
    GObject(const GObject &) = delete;
    GObject &operator=(const GObject &) = delete;

    const std::string &name() const { return _name; }
    void setName(std::string name) { _name = std::move(name); }

    float x() const { return _x; }
    float y() const { return _y; }
    float width() const { return _width; }
    float height() const { return _height; }
    void setX(float x) { _x = x; }
    void setY(float y) { _y = y; }
    void setPosition(float x, float y);
    void setSize(float width, float height);

    bool visible() const { return _visible; }
    void setVisible(bool visible) { _visible = visible; }
    // Visible and let through by its gear, if any.
    bool shown() const;

    // The controller of the parent that decides visibility, and the pages (bit n = page n) on
    // which the object shows.
    void setGear(std::string controllerName, std::uint32_t pages);

    // Takes the parent's size whenever the parent is resized (a full-screen view on the root).
    void setFollowParentSize(bool follow) { _followParentSize = follow; }
    bool followsParentSize() const { return _followParentSize; }

    // Layout against the parent's design size (see RelationFlags in UIPackageFormat.h).
    void setRelations(std::uint8_t flags, float designParentWidth, float designParentHeight);
    void applyRelations(float parentWidth, float parentHeight);

    GComponent *parent() const { return _parent; }
    // A point in this object's own pixels in the pixels of the topmost parent (the root),
    // through every scaled component on the way.
    std::pair<float, float> localToRoot(float x, float y) const;
    void removeFromParent();

    // Takes the object off its parent and drops its handlers; the object stays valid for holders.
    virtual void dispose();
    bool isDisposed() const { return _disposed; }

    // Fired after any change that a view of the object would show (text, value, page).
    EventListeners<> &onChanged() { return _onChanged; }
    // Fired once when the object is disposed of, before its handlers are dropped.
    EventListeners<> &onDisposed() { return _onDisposed; }

protected:
    GObject() = default;
    virtual void sizeChanged() {}
    void notifyChanged() { _onChanged.fire(); }

private:
    friend class GComponent;

    std::string _name;
    float _x = 0, _y = 0, _width = 0, _height = 0;
    bool _visible = true;
    bool _disposed = false;
    bool _followParentSize = false;
    std::string _gearController;
    std::uint32_t _gearPages = 0;
    std::uint8_t _relations = 0;
    float _designX = 0, _designY = 0, _designWidth = 0, _designHeight = 0;
    float _designParentWidth = 0, _designParentHeight = 0;
    GComponent *_parent = nullptr;
    EventListeners<> _onChanged;
    EventListeners<> _onDisposed;
};

} // namespace velmor::ui
