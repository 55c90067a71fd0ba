#pragma once
// A text element ("tex_info", "tex_tip", list items' "n0"). Text is UTF-8; the renderer draws it
// with the built-in bitmap font at an integer pixel scale.

#include "ui/GObject.h"
#include "ui/UIPackageFormat.h"

#include <string>

namespace velmor::ui {

class GTextField : public GObject {
public:
    static std::shared_ptr<GTextField> create() {
        return std::shared_ptr<GTextField>(new GTextField());
    }

    const std::string &text() const { return _text; }
    // Notifies on every call, also with the same text: a tip shown twice is shown twice.
    void setText(std::string text);

    Color color() const { return _color; }
    void setColor(Color color) { _color = color; }
    int fontSize() const { return _fontSize; }
    void setFontSize(int scale) { _fontSize = scale < 1 ? 1 : scale; }
    TextAlign align() const { return _align; }
    void setAlign(TextAlign align) { _align = align; }

private:
    GTextField() = default;
    std::string _text;
    Color _color = 0xFFFFFFFF;
    int _fontSize = 1;
    TextAlign _align = TextAlign::Left;
};

} // namespace velmor::ui
