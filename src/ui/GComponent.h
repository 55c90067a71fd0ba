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

    // Design-size scaling: the children are laid out on the design size and drawn scaled to the
    // component's real size (see ScaleMode). A scaled component fills its parent.
    void setScaleMode(ScaleMode mode, float designWidth, float designHeight);
    ScaleMode scaleMode() const { return _scaleMode; }
    // What the children see: the size their relations act against, and how content pixels map
    // to the component's own (content point p lies at offset + p * scale).
    float contentWidth() const { return _contentWidth; }
    float contentHeight() const { return _contentHeight; }
    float contentScale() const { return _contentScale; }
    float contentOffsetX() const { return _contentOffsetX; }
    float contentOffsetY() const { return _contentOffsetY; }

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
    ScaleMode _scaleMode = ScaleMode::None;
    float _designWidth = 0, _designHeight = 0;
    float _contentWidth = 0, _contentHeight = 0;
    float _contentScale = 1, _contentOffsetX = 0, _contentOffsetY = 0;
};

} // namespace velmor::ui
