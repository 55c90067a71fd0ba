/*
 * Stores the text and tells the onChanged listeners about each call.
 */
#include "ui/GTextField.h"

namespace velmor::ui {

void GTextField::setText(std::string text) {
    _text = std::move(text);
    notifyChanged();
}

} // namespace velmor::ui
