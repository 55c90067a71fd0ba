#pragma once
// A filled rectangle with an optional outline. A graph node can also host an engine object (a
// loaded object template shown inside the UI): the scene owns and draws that object, the graph
// only points at it, through a handle that reads as null once the object is destroyed.
//
// An object the graph was merely pointed at (setNativeObject) is forgotten when the graph is
// disposed of. One made for the graph alone (adoptNativeObject) goes with it: it is destroyed
// when the graph is disposed of, destroyed, or given another native object, so screens that are
// opened and closed again do not pile up scene objects nobody can reach.

#include "engine/GameObject.h"
#include "ui/GObject.h"
#include "ui/UIPackageFormat.h"

#include <memory>

namespace velmor::ui {

class GGraph : public GObject {
public:
    static std::shared_ptr<GGraph> create() { return std::shared_ptr<GGraph>(new GGraph()); }
    ~GGraph() override;

    Color fillColor() const { return _fill; }
    Color lineColor() const { return _line; }
    int lineSize() const { return _lineSize; }
    void setFill(Color fill) { _fill = fill; }
    void setLine(Color line, int size) {
        _line = line;
        _lineSize = size;
    }

    // Null when none is set or the object has been destroyed.
    engine::GameObject *nativeObject() const { return _native.get(); }
    void setNativeObject(engine::GameObject *object);
    void adoptNativeObject(engine::GameObject *object);
    bool ownsNativeObject() const { return _ownsNative && _native; }

    void dispose() override;

private:
    GGraph() = default;
    // Destroys an adopted object that still lives, then forgets whatever was set.
    void releaseNative();

    engine::GameObjectHandle _native;
    bool _ownsNative = false;
    Color _fill = 0, _line = 0;
    int _lineSize = 0;
};

} // namespace velmor::ui
