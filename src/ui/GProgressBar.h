#pragma once
// A horizontal progress bar ("pb_progress", 0 to 100). The value is kept as set; the drawn bar
// is clamped to the range, since callers may overshoot (a pack's progress can pass 1).

#include "ui/GObject.h"
#include "ui/UIPackageFormat.h"

#include <string>

namespace velmor::ui {

class GProgressBar : public GObject {
public:
    static std::shared_ptr<GProgressBar> create() {
        return std::shared_ptr<GProgressBar>(new GProgressBar());
    }

    double min() const { return _min; }
    double max() const { return _max; }
    double value() const { return _value; }
    void setRange(double min, double max);
    void setValue(double value);
    // The drawn share of the bar, 0 to 1.
    double fraction() const;

    Color trackColor() const { return _track; }
    Color barColor() const { return _bar; }
    void setColors(Color track, Color bar) {
        _track = track;
        _bar = bar;
    }

    // The percentage drawn over the bar ("42%", the drawn share rounded down); a colour with alpha
    // 0 (the default) draws none.
    Color titleColor() const { return _titleColor; }
    int titleFontSize() const { return _titleFontSize; }
    void setTitle(Color color, int fontSize) {
        _titleColor = color;
        _titleFontSize = fontSize < 1 ? 1 : fontSize;
    }
    std::string percentText() const;

private:
    GProgressBar() = default;
    double _min = 0, _max = 100, _value = 0;
    Color _track = 0xFF303030, _bar = 0xFF3CB371;
    Color _titleColor = 0;
    int _titleFontSize = 1;
};

} // namespace velmor::ui
