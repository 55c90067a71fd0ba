#pragma once
// Draws the UI root into the engine's picture (the frame buffer screenshots read) in software,
// compositing with pixman: component fills, rectangles with outlines, anti-aliased text (the
// outline font of the font cache, or the built-in bitmap font), buttons, progress bars and
// pictures. Only shown objects are drawn, in child order, so index 0 lies behind. A component
// with a design scale draws its children scaled (see GComponent::setScaleMode).
//
// UI coordinates run from the top-left corner down; the picture's rows run bottom-up, so UI row
// y lands on picture row height - 1 - y and a screenshot shows the screen the right way up. An
// RGBA picture is drawn in place (the fast path the shell uses); an RGB one through a scratch
// frame that is converted at the end.
//
// Main thread only.

#include "engine/Image.h"
#include "ui/FontCache.h"
#include "ui/UIPackageFormat.h"

#include <string>
#include <string_view>
#include <vector>

union pixman_image;

namespace velmor::ui {

class GObject;
class GComponent;
class GImage;

class Renderer {
public:
    static constexpr Color CLEAR_COLOR = 0xFF000000;

    explicit Renderer(FontCache &fonts) : _fonts(fonts) {}
    ~Renderer();
    Renderer(const Renderer &) = delete;
    Renderer &operator=(const Renderer &) = delete;

    void render(const GComponent &root, engine::Image &target, Color clear = CLEAR_COLOR);

    // The built-in font's lines for a text in a field of the given width (characters wrap; "\n"
    // breaks), and a line's width.
    static std::vector<std::u32string> layoutText(std::string_view text, int scale, int maxWidth);
    static int textWidth(const std::u32string &line, int scale);

    struct Clip {
        int x0, y0, x1, y1; // x1, y1 exclusive
        Clip intersect(int x, int y, int w, int h) const;
        bool empty() const { return x1 <= x0 || y1 <= y0; }
    };

private:
    // Content point p of the current component lies at (ox, oy) + p * s in picture pixels.
    struct Transform {
        float ox = 0, oy = 0, s = 1;
    };
    struct Box {
        int x = 0, y = 0, w = 0, h = 0;
    };

    Box place(const GObject &object, const Transform &t) const;
    void drawObject(const GObject &object, const Transform &t, const Clip &clip);
    void drawChildren(const GComponent &component, const Transform &t, const Clip &clip);
    void fillRect(int x, int y, int w, int h, Color color, const Clip &clip);
    void outlineRect(int x, int y, int w, int h, Color color, int size, const Clip &clip);
    void drawText(const std::string &text, const Box &box, Color color, int fontSize, float scale,
                  TextAlign align, bool centerVertically, const Clip &clip);
    void drawImage(const GImage &image, const Box &box, float scale, const Clip &clip);
    void composite(pixman_image *source, pixman_image *mask, int sourceX, int sourceY, int x, int y,
                   int w, int h, const Clip &clip);

    FontCache &_fonts;
    pixman_image *_dest = nullptr;
    int _height = 0;
    // The RGBA frame an RGB target is drawn through, kept between frames.
    engine::Image _scratch;
};

} // namespace velmor::ui
