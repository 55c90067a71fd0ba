/*
 * Holds a value and a range and turns them into a drawn share and a percentage; the limits are
 * applied on reading, not on setting.
 */
#include "ui/GProgressBar.h"

#include <algorithm>
#include <cmath>

namespace velmor::ui {

void GProgressBar::setRange(double min, double max) {
    // Written this way round to refuse NaN too; fraction and percentText divide by max - min and
    // rely on it being above zero.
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
    // Scaled before dividing: 58 of 100 is 58, where 0.58 * 100 would round down to 57.
    double percent = std::clamp((_value - _min) * 100 / (_max - _min), 0.0, 100.0);
    return std::to_string(static_cast<int>(std::floor(percent))) + "%";
}

} // namespace velmor::ui
