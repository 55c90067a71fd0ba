#pragma once
// A filled rectangle with an optional outline. A graph node can also host an engine object (a
// loaded object template shown inside the UI): the scene owns and draws that object, the graph
// only points at it and forgets it when disposed of.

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

    engine::GameObject *nativeObject() const { return _native; }
    void setNativeObject(engine::GameObject *object) { _native = object; }

    void dispose() override {
        GObject::dispose();
        _native = nullptr;
    }

private:
    GGraph() = default;
    engine::GameObject *_native = nullptr;
    Color _fill = 0, _line = 0;
    int _lineSize = 0;
};

} // namespace velmor::ui
