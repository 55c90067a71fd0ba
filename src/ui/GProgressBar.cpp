#include "ui/GProgressBar.h"

#include <algorithm>
#include <cmath>

namespace velmor::ui {

void GProgressBar::setRange(double min, double max) {
    if (!(max > min))
        return;
    _min = min;
    _max = max;
    notifyChanged();
}

void GProgressBar::setValue(double value) {
    if (std::isnan(value))
        return;
    _value = value;
    notifyChanged();
}

double GProgressBar::fraction() const {
    return std::clamp((_value - _min) / (_max - _min), 0.0, 1.0);
}

std::string GProgressBar::percentText() const {
    return std::to_string(static_cast<int>(std::floor(fraction() * 100))) + "%";
}

} // namespace velmor::ui
