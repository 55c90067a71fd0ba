#pragma once
// A container of children, drawn in order (index 0 behind), with controllers and an optional
// background fill.

#include "ui/Controller.h"
#include "ui/GObject.h"
#include "ui/UIPackageFormat.h"

#include <memory>
#include <vector>

namespace velmor::ui {

class GComponent : public GObject {
public:
    static std::shared_ptr<GComponent> create() {
        return std::shared_ptr<GComponent>(new GComponent());
    }

    // Adding a child that has a parent moves it; adding it to its own parent brings it to the
    // given place.
    void addChild(const std::shared_ptr<GObject> &child);
    void addChildAt(const std::shared_ptr<GObject> &child, int index);
    void removeChild(const std::shared_ptr<GObject> &child);
    void removeChildren();

    int numChildren() const { return static_cast<int>(_children.size()); }
    std::shared_ptr<GObject> getChildAt(int index) const;
    int getChildIndex(const GObject *child) const;
    // The first child with this name, or null.
    std::shared_ptr<GObject> getChild(const std::string &name) const;
    template <typename T> std::shared_ptr<T> getChildAs(const std::string &name) const {
        return std::dynamic_pointer_cast<T>(getChild(name));
    }
    const std::vector<std::shared_ptr<GObject>> &children() const { return _children; }

    void addController(std::shared_ptr<Controller> controller);
    std::shared_ptr<Controller> getController(const std::string &name) const;
    const std::vector<std::shared_ptr<Controller>> &controllers() const { return _controllers; }

    Color background() const { return _background; }
    void setBackground(Color color) { _background = color; }

    // Clip children to the component's rectangle when drawing (lists do).
    bool clipsChildren() const { return _clipChildren; }
    void setClipChildren(bool clip) { _clipChildren = clip; }

    void dispose() override;

protected:
    GComponent() = default;
    void sizeChanged() override;
    virtual void childrenChanged() {}

private:
    void detach(GObject &child);

    std::vector<std::shared_ptr<GObject>> _children;
    std::vector<std::shared_ptr<Controller>> _controllers;
    Color _background = 0;
    bool _clipChildren = false;
};

} // namespace velmor::ui
