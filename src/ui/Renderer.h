#pragma once
// Draws the UI root into the engine's picture (the frame buffer screenshots read) in software:
// component fills, rectangles with outlines, text in the built-in font (wrapped to the field's
// width), buttons and progress bars. Only shown objects are drawn, in child order, so index 0 lies
// behind. UI coordinates run from the top-left corner down; the picture's rows run bottom-up, so UI
// row y lands on picture row height - 1 - y and a screenshot shows the screen the right way up.

#include "engine/Image.h"
#include "ui/FontCache.h"
#include "ui/UIPackageFormat.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmor::ui {

class GObject;
class GComponent;

class Renderer {
public:
    static constexpr Color CLEAR_COLOR = 0xFF000000;

    explicit Renderer(FontCache &fonts) : _fonts(fonts) {}

    void render(const GComponent &root, engine::Image &target, Color clear = CLEAR_COLOR);

    // The lines a text takes in a field of the given width (characters wrap; "\n" breaks).
    static std::vector<std::u32string> layoutText(std::string_view text, int scale, int maxWidth);
    static int textWidth(const std::u32string &line, int scale);

    struct Clip {
        int x0, y0, x1, y1; // x1, y1 exclusive
        Clip intersect(int x, int y, int w, int h) const;
        bool empty() const { return x1 <= x0 || y1 <= y0; }
    };

private:
    void drawObject(const GObject &object, int originX, int originY, const Clip &clip);
    void drawChildren(const GComponent &component, int originX, int originY, const Clip &clip);
    void fillRect(int x, int y, int w, int h, Color color, const Clip &clip);
    void outlineRect(int x, int y, int w, int h, Color color, int size, const Clip &clip);
    void drawText(std::string_view text, int x, int y, int w, int h, Color color, int scale,
                  TextAlign align, bool centerVertically, const Clip &clip);
    void blend(int x, int y, Color color);

    FontCache &_fonts;
    engine::Image *_target = nullptr;
};

} // namespace velmor::ui
