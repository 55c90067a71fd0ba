#pragma once
// A filled rectangle with an optional outline. A graph node can also host an engine object (a
// loaded object template shown inside the UI); the toolkit keeps it and hands it back, the engine
// draws it.

#include "ui/GObject.h"
#include "ui/UIPackageFormat.h"

#include <memory>

namespace velmor::engine {
class GameObject;
}

namespace velmor::ui {

class GGraph : public GObject {
public:
    static std::shared_ptr<GGraph> create() { return std::shared_ptr<GGraph>(new GGraph()); }

    Color fillColor() const { return _fill; }
    Color lineColor() const { return _line; }
    int lineSize() const { return _lineSize; }
    void setFill(Color fill) { _fill = fill; }
    void setLine(Color line, int size) {
        _line = line;
        _lineSize = size;
    }

    const std::shared_ptr<engine::GameObject> &nativeObject() const { return _native; }
    void setNativeObject(std::shared_ptr<engine::GameObject> object) {
        _native = std::move(object);
    }

    void dispose() override {
        GObject::dispose();
        _native.reset();
    }

private:
    GGraph() = default;
    std::shared_ptr<engine::GameObject> _native;
    Color _fill = 0, _line = 0;
    int _lineSize = 0;
};

} // namespace velmor::ui
