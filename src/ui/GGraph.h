#pragma once
// A filled rectangle with an optional outline.

#include "ui/GObject.h"
#include "ui/UIPackageFormat.h"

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

private:
    GGraph() = default;
    Color _fill = 0, _line = 0;
    int _lineSize = 0;
};

} // namespace velmor::ui
