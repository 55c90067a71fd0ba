// Renderer speed: the busiest screen (the update screen with a tip over its status and bar) drawn
// at 1280x720, against two peers measured in the same run: the same scene composited directly
// with pixman from a flat list of operations made once (no object tree, no layout lookups), and
// one memcpy of the frame (the least any frame costs). Prints detail lines, then BENCH lines.

#include "update/VerCheck.h"

#include "ui/FontCache.h"
#include "ui/FontFace.h"
#include "ui/GButton.h"
#include "ui/GComponent.h"
#include "ui/GGraph.h"
#include "ui/GProgressBar.h"
#include "ui/GTextField.h"
#include "ui/TextLayout.h"
#include "ui/UIToolkit.h"

#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using namespace velmor;
using Clock = std::chrono::steady_clock;

constexpr int W = 1280, H = 720;
constexpr int BLOCKS = 9;
constexpr int FRAMES_PER_BLOCK = 60;
constexpr double GOAL_RATIO = 1.5;
constexpr double FRAME_BUDGET_MS = 4.0;

// As the renderer does: a8r8g8b8 images over R, G, B, A bytes, red and blue swapped in colours
// (pixman's fast paths are for a8r8g8b8).
pixman_color_t premultiplied(ui::Color c) {
    c = (c & 0xFF00FF00u) | (c >> 16 & 0xFF) | (c & 0xFF) << 16;
    std::uint32_t a = c >> 24;
    auto ch = [a](std::uint32_t v) {
        return static_cast<std::uint16_t>((v * a + 127) / 255 * 257);
    };
    return {ch(c >> 16 & 0xFF), ch(c >> 8 & 0xFF), ch(c & 0xFF),
            static_cast<std::uint16_t>(a * 257)};
}

// The scene as pixman calls: boxes to fill and glyph masks to composite, in drawing order.
struct Op {
    bool glyph = false;
    pixman_box32_t box{};
    pixman_color_t color{};
    bool opaque = false;
    pixman_image_t *mask = nullptr;
    pixman_image_t *ink = nullptr;
    int x = 0, y = 0, w = 0, h = 0; // glyph: destination in pixman rows (bottom-up)
};

class Scene {
public:
    Scene(ui::FontCache &fonts) : _fonts(fonts) {}
    ~Scene() {
        for (auto *ink : _inks)
            pixman_image_unref(ink);
    }

    void fill(int x0, int y0, int x1, int y1, ui::Color c) {
        if (c >> 24 == 0)
            return;
        x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, W), y1 = std::min(y1, H);
        if (x1 <= x0 || y1 <= y0)
            return;
        Op op;
        op.box = {x0, H - y1, x1, H - y0};
        op.color = premultiplied(c);
        op.opaque = c >> 24 == 255;
        ops.push_back(op);
    }
    void outline(int x0, int y0, int x1, int y1, ui::Color c, int size) {
        if (size <= 0)
            return;
        fill(x0, y0, x1, y0 + size, c);
        fill(x0, y1 - size, x1, y1, c);
        fill(x0, y0 + size, x0 + size, y1 - size, c);
        fill(x1 - size, y0 + size, x1, y1 - size, c);
    }
    void text(const std::string &s, int x0, int y0, int x1, int y1, ui::Color c, int fontSize,
              float scale, ui::TextAlign align, bool centre) {
        ui::TextLayout::Params p{fontSize, scale, float(x1 - x0), float(y1 - y0), align, centre};
        const ui::TextLayout &layout = _fonts.layout(s, p);
        pixman_color_t pc = premultiplied(c);
        pixman_image_t *ink = pixman_image_create_solid_fill(&pc);
        _inks.push_back(ink);
        for (const auto &g : layout.glyphs()) {
            const auto &line = layout.lines()[g.line];
            auto cov = layout.outline() ? _fonts.outlineGlyph(g.id, layout.pixelSize())
                                        : _fonts.bitmapGlyph(g.id, layout.bitmapScale());
            if (!cov.image)
                continue;
            int gx = x0 + int(std::lround(line.left + g.x)) + cov.left;
            int gy = y0 + line.baseline - cov.top;
            Op op;
            op.glyph = true;
            op.mask = cov.image;
            op.ink = ink;
            op.x = gx;
            op.y = H - (gy + cov.height);
            op.w = cov.width;
            op.h = cov.height;
            ops.push_back(op);
        }
    }

    void replay(pixman_image_t *dest) const {
        for (const Op &op : ops) {
            if (op.glyph)
                pixman_image_composite32(PIXMAN_OP_OVER, op.ink, op.mask, dest, 0, 0, 0, 0, op.x,
                                         op.y, op.w, op.h);
            else
                pixman_image_fill_boxes(op.opaque ? PIXMAN_OP_SRC : PIXMAN_OP_OVER, dest, &op.color,
                                        1, &op.box);
        }
    }

    std::vector<Op> ops;

private:
    ui::FontCache &_fonts;
    std::vector<pixman_image_t *> _inks;
};

struct Rect {
    int x0, y0, x1, y1;
};

Rect onScreen(const ui::GObject &o) {
    auto [ax, ay] = o.localToRoot(0, 0);
    auto [bx, by] = o.localToRoot(o.width(), o.height());
    return {int(std::lround(ax)), int(std::lround(ay)), int(std::lround(bx)), int(std::lround(by))};
}

// Flattens the view once into pixman operations, in the renderer's order.
void flatten(Scene &scene, const ui::GComponent &view) {
    scene.fill(0, 0, W, H, 0xFF000000);
    Rect v = onScreen(view);
    scene.fill(v.x0, v.y0, v.x1, v.y1, view.background());
    float s = view.contentScale();
    for (const auto &child : view.children()) {
        if (!child->shown())
            continue;
        Rect r = onScreen(*child);
        if (auto g = std::dynamic_pointer_cast<ui::GGraph>(child)) {
            scene.fill(r.x0, r.y0, r.x1, r.y1, g->fillColor());
            scene.outline(r.x0, r.y0, r.x1, r.y1, g->lineColor(),
                          g->lineSize() ? std::max(1, int(std::lround(g->lineSize() * s))) : 0);
        } else if (auto t = std::dynamic_pointer_cast<ui::GTextField>(child)) {
            scene.text(t->text(), r.x0, r.y0, r.x1, r.y1, t->color(), t->fontSize(), s, t->align(),
                       false);
        } else if (auto b = std::dynamic_pointer_cast<ui::GButton>(child)) {
            scene.fill(r.x0, r.y0, r.x1, r.y1, b->fillColor());
            scene.outline(r.x0, r.y0, r.x1, r.y1, b->lineColor(), std::max(1, int(std::lround(s))));
            scene.text(b->title(), r.x0, r.y0, r.x1, r.y1, b->titleColor(), b->fontSize(), s,
                       ui::TextAlign::Center, true);
        } else if (auto p = std::dynamic_pointer_cast<ui::GProgressBar>(child)) {
            scene.fill(r.x0, r.y0, r.x1, r.y1, p->trackColor());
            scene.fill(r.x0, r.y0, r.x0 + int(std::lround((r.x1 - r.x0) * p->fraction())), r.y1,
                       p->barColor());
            scene.text(p->percentText(), r.x0, r.y0, r.x1, r.y1, p->titleColor(),
                       p->titleFontSize(), s, ui::TextAlign::Center, true);
        }
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds per frame of `frame`, one block.
double block(const std::function<void()> &frame) {
    auto start = Clock::now();
    for (int i = 0; i < FRAMES_PER_BLOCK; ++i)
        frame();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
           FRAMES_PER_BLOCK;
}

} // namespace

int main() {
    ui::UIToolkit toolkit(W, H);
    toolkit.setFont(ui::FontFace::openDefault(""));
    if (!toolkit.packages().addPackageFromBuiltin("base/embed/ui/Hotupdate"))
        return 1;
    auto view = std::dynamic_pointer_cast<ui::GComponent>(
        toolkit.packages().createObjectFromURL("ui://Hotupdate/Version"));
    if (!view)
        return 1;
    toolkit.root().addChildAt(view, 0);
    view->setSize(W, H);
    view->getController("state")->setSelectedIndex(VerCheck::TIP_PAGE);
    view->getChildAs<ui::GTextField>("tex_tip")->setText(VerCheck::TIP_LIST_STALLED);
    view->getChildAs<ui::GTextField>("tex_info")->setText(VerCheck::STATUS_CHECKING);
    view->getChildAs<ui::GProgressBar>("pb_progress")->setValue(42);

    engine::Image ours(W, H, engine::PixelFormat::RGBA32);
    toolkit.render(ours); // glyphs and layouts cached, as in every frame after the first

    ui::FontCache peerFonts;
    peerFonts.setFace(ui::FontFace::openDefault(""));
    Scene scene(peerFonts);
    flatten(scene, *view);
    engine::Image peer(W, H, engine::PixelFormat::RGBA32);
    pixman_image_t *dest = pixman_image_create_bits(
        PIXMAN_a8r8g8b8, W, H, reinterpret_cast<std::uint32_t *>(peer.data()), W * 4);
    scene.replay(dest);

    // The peer really is the same scene: the pictures agree pixel for pixel.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < ours.byteSize(); ++i)
        differing += ours.data()[i] != peer.data()[i];
    std::printf("render: %zu operations in the pixman scene, %zu bytes differ from ours\n",
                scene.ops.size(), differing);

    std::vector<std::uint8_t> copy(ours.byteSize());
    std::vector<double> oursMs, peerMs, copyMs;
    for (int b = 0; b < BLOCKS; ++b) {
        // Taking turns spreads any slow spell of the machine over all three.
        oursMs.push_back(block([&] { toolkit.render(ours); }));
        peerMs.push_back(block([&] { scene.replay(dest); }));
        copyMs.push_back(block([&] { std::memcpy(copy.data(), ours.data(), copy.size()); }));
    }
    pixman_image_unref(dest);
    double o = median(oursMs), p = median(peerMs), c = median(copyMs);
    std::printf("render: update screen with a tip at %dx%d: ours %.3f ms/frame (%.0f fps), "
                "pixman scene %.3f ms, memcpy of the frame %.3f ms; budget %.1f ms\n",
                W, H, o, 1000.0 / o, p, c, FRAME_BUDGET_MS);
    double ratio = o / p;
    std::printf(
        "BENCH render-update-screen ours=%.3fms pixman-scene=%.3fms ratio=%.2f goal=<=%g %s\n", o,
        p, ratio, GOAL_RATIO, ratio <= GOAL_RATIO ? "MET" : "MISSED");
    // The frame budget as a multiple of this machine's memcpy of one frame.
    double budget = FRAME_BUDGET_MS / c;
    std::printf("BENCH render-frame-budget ours=%.3fms memcpy=%.3fms ratio=%.2f goal=<=%.2f %s\n",
                o, c, o / c, budget, o <= FRAME_BUDGET_MS ? "MET" : "MISSED");
    return 0;
}
