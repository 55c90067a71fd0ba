#include "ui/Renderer.h"

#include "ui/BitmapFont.h"
#include "ui/GButton.h"
#include "ui/GComponent.h"
#include "ui/GGraph.h"
#include "ui/GProgressBar.h"
#include "ui/GTextField.h"

#include <algorithm>
#include <cmath>

namespace velmor::ui {
namespace {

int px(float v) {
    return static_cast<int>(std::lround(v));
}

} // namespace

Renderer::Clip Renderer::Clip::intersect(int x, int y, int w, int h) const {
    return {std::max(x0, x), std::max(y0, y), std::min(x1, x + w), std::min(y1, y + h)};
}

void Renderer::render(const GComponent &root, engine::Image &target, Color clear) {
    _target = &target;
    Clip all{0, 0, target.width(), target.height()};
    fillRect(0, 0, target.width(), target.height(), clear | 0xFF000000u, all);
    if (root.shown())
        drawObject(root, 0, 0, all);
    _target = nullptr;
}

void Renderer::drawObject(const GObject &object, int originX, int originY, const Clip &clip) {
    int x = originX + px(object.x()), y = originY + px(object.y());
    int w = px(object.width()), h = px(object.height());
    if (auto *component = dynamic_cast<const GComponent *>(&object)) {
        fillRect(x, y, w, h, component->background(), clip);
        Clip inner = component->clipsChildren() ? clip.intersect(x, y, w, h) : clip;
        if (!inner.empty())
            drawChildren(*component, x, y, inner);
    } else if (auto *graph = dynamic_cast<const GGraph *>(&object)) {
        fillRect(x, y, w, h, graph->fillColor(), clip);
        outlineRect(x, y, w, h, graph->lineColor(), graph->lineSize(), clip);
    } else if (auto *text = dynamic_cast<const GTextField *>(&object)) {
        drawText(text->text(), x, y, w, h, text->color(), text->fontSize(), text->align(), false,
                 clip);
    } else if (auto *button = dynamic_cast<const GButton *>(&object)) {
        fillRect(x, y, w, h, button->fillColor(), clip);
        outlineRect(x, y, w, h, button->lineColor(), 1, clip);
        drawText(button->title(), x, y, w, h, button->titleColor(), button->fontSize(),
                 TextAlign::Center, true, clip);
    } else if (auto *bar = dynamic_cast<const GProgressBar *>(&object)) {
        fillRect(x, y, w, h, bar->trackColor(), clip);
        fillRect(x, y, px(static_cast<float>(w * bar->fraction())), h, bar->barColor(), clip);
    }
}

void Renderer::drawChildren(const GComponent &component, int originX, int originY,
                            const Clip &clip) {
    for (const auto &child : component.children()) {
        if (child->shown())
            drawObject(*child, originX, originY, clip);
    }
}

void Renderer::blend(int x, int y, Color color) {
    // Callers clip to the picture, so x and y are inside it.
    int channels = _target->channels();
    std::uint8_t *p =
        _target->data() +
        (static_cast<std::size_t>(_target->height() - 1 - y) * _target->width() + x) * channels;
    std::uint32_t a = color >> 24;
    std::uint8_t src[3] = {static_cast<std::uint8_t>(color >> 16),
                           static_cast<std::uint8_t>(color >> 8), static_cast<std::uint8_t>(color)};
    for (int i = 0; i < 3; ++i) {
        p[i] = a == 255 ? src[i]
                        : static_cast<std::uint8_t>((src[i] * a + p[i] * (255 - a) + 127) / 255);
    }
    if (channels == 4)
        p[3] = 255;
}

void Renderer::fillRect(int x, int y, int w, int h, Color color, const Clip &clip) {
    if (color >> 24 == 0)
        return;
    Clip area = clip.intersect(x, y, w, h);
    for (int py = area.y0; py < area.y1; ++py) {
        for (int pxl = area.x0; pxl < area.x1; ++pxl)
            blend(pxl, py, color);
    }
}

void Renderer::outlineRect(int x, int y, int w, int h, Color color, int size, const Clip &clip) {
    if (size <= 0 || color >> 24 == 0)
        return;
    size = std::min({size, w / 2 + 1, h / 2 + 1});
    fillRect(x, y, w, size, color, clip);
    fillRect(x, y + h - size, w, size, color, clip);
    fillRect(x, y + size, size, h - 2 * size, color, clip);
    fillRect(x + w - size, y + size, size, h - 2 * size, color, clip);
}

int Renderer::textWidth(const std::u32string &line, int scale) {
    if (line.empty())
        return 0;
    return static_cast<int>(line.size()) * BitmapFont::CELL_WIDTH * scale - scale;
}

std::vector<std::u32string> Renderer::layoutText(std::string_view text, int scale, int maxWidth) {
    scale = std::max(scale, 1);
    int perLine = std::max(1, (maxWidth + scale) / (BitmapFont::CELL_WIDTH * scale));
    std::vector<std::u32string> lines(1);
    for (char32_t c : BitmapFont::decodeUtf8(text)) {
        if (c == U'\n') {
            lines.emplace_back();
            continue;
        }
        if (c == U'\r')
            continue;
        if (static_cast<int>(lines.back().size()) >= perLine)
            lines.emplace_back();
        lines.back().push_back(c);
    }
    return lines;
}

void Renderer::drawText(std::string_view text, int x, int y, int w, int h, Color color, int scale,
                        TextAlign align, bool centerVertically, const Clip &clip) {
    if (text.empty() || color >> 24 == 0)
        return;
    Clip area = clip.intersect(x, y, w, h);
    if (area.empty())
        return;
    scale = std::max(scale, 1);
    auto lines = layoutText(text, scale, w);
    int lineHeight = BitmapFont::CELL_HEIGHT * scale;
    int top = y;
    if (centerVertically)
        top += (h - static_cast<int>(lines.size()) * lineHeight + scale) / 2;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto &line = lines[i];
        int lineWidth = textWidth(line, scale);
        int left = align == TextAlign::Left     ? x
                   : align == TextAlign::Center ? x + (w - lineWidth) / 2
                                                : x + w - lineWidth;
        int baseY = top + static_cast<int>(i) * lineHeight;
        // Lines and glyphs outside the clip are skipped whole: a long text costs only what shows.
        if (baseY >= area.y1)
            break;
        if (baseY + lineHeight <= area.y0)
            continue;
        for (std::size_t k = 0; k < line.size(); ++k) {
            int gx = left + static_cast<int>(k) * BitmapFont::CELL_WIDTH * scale;
            if (gx >= area.x1)
                break;
            if (gx + BitmapFont::CELL_WIDTH * scale <= area.x0)
                continue;
            const auto &mask = _fonts.glyph(line[k], scale);
            for (int my = 0; my < mask.height; ++my) {
                int py = baseY + my;
                if (py < area.y0 || py >= area.y1)
                    continue;
                for (int mx = 0; mx < mask.width; ++mx) {
                    int pxl = gx + mx;
                    if (pxl < area.x0 || pxl >= area.x1)
                        continue;
                    if (mask.on[static_cast<std::size_t>(my) * mask.width + mx])
                        blend(pxl, py, color);
                }
            }
        }
    }
}

} // namespace velmor::ui
