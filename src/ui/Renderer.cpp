/*
 * Draws a UI tree into a picture through pixman. render wraps the target's pixels, or an RGBA
 * scratch frame when the target has another format, fills the background and walks the tree, so
 * later children paint over earlier ones. Each object becomes a whole-pixel box, and its drawing
 * ends in fillRect or composite, which cut it to the clip and turn top-down UI rows into the
 * frame's bottom-up ones. _dest exists only while render runs, so the drawing methods work only
 * from inside it.
 */
#include "ui/Renderer.h"

#include "ui/BitmapFont.h"
#include "ui/GButton.h"
#include "ui/GComponent.h"
#include "ui/GGraph.h"
#include "ui/GImage.h"
#include "ui/GProgressBar.h"
#include "ui/GTextField.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>

namespace velmor::ui {
namespace {

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int px(float v) {
    return static_cast<int>(std::lround(v));
}

// Frames and pictures are bytes R, G, B, A, but pixman composites a8r8g8b8 (bytes B, G, R, A)
// several times faster than a8b8g8r8 (a translucent full-screen fill: 0.3 ms against 2.3 ms), so
// every image is declared a8r8g8b8 and solid colours swap red and blue: compositing treats the
// channels alike, so the bytes come out in our order.
constexpr pixman_format_code_t FORMAT = PIXMAN_a8r8g8b8;

// pixman takes colours premultiplied, 16 bits a channel (red and blue swapped, see FORMAT).
pixman_color_t premultiplied(Color color) {
    // The 127 makes the division round to nearest, and 257 spreads 0..255 over 0..65535. Red 255
    // at alpha 128 gives 128, then 32896.
    std::uint32_t a = color >> 24;
    auto channel = [a](std::uint32_t c) {
        return static_cast<std::uint16_t>((c * a + 127) / 255 * 257);
    };
    return {channel(color & 0xFF), channel(color >> 8 & 0xFF), channel(color >> 16 & 0xFF),
            static_cast<std::uint16_t>(a * 257)};
}

// Owns a one-colour pixman image for the length of a scope. Copying is off because two owners
// would drop the same reference twice; image is null when pixman could not create it, so users
// check it first.
struct Solid {
    explicit Solid(Color color) {
        pixman_color_t c = premultiplied(color);
        image = pixman_image_create_solid_fill(&c);
    }
    ~Solid() {
        if (image)
            pixman_image_unref(image);
    }
    Solid(const Solid &) = delete;
    Solid &operator=(const Solid &) = delete;
    pixman_image_t *image = nullptr;
};

} // namespace

Renderer::~Renderer() = default;

Renderer::Clip Renderer::Clip::intersect(int x, int y, int w, int h) const {
    return {std::max(x0, x), std::max(y0, y), std::min(x1, x + w), std::min(y1, y + h)};
}

void Renderer::render(const GComponent &root, engine::Image &target, Color clear) {
    if (target.empty())
        return;
    const int w = target.width(), h = target.height();
    const bool direct = target.format() == engine::PixelFormat::RGBA32;
    // The scratch frame is kept between calls and made again only when the target's size changes.
    if (!direct && (_scratch.width() != w || _scratch.height() != h))
        _scratch = engine::Image(w, h, engine::PixelFormat::RGBA32);
    engine::Image &frame = direct ? target : _scratch;
    // pixman draws straight into the frame's memory, which stays the picture's own: dropping the
    // pixman image later does not free it.
    _dest = pixman_image_create_bits(FORMAT, w, h, reinterpret_cast<std::uint32_t *>(frame.data()),
                                     w * 4);
    if (!_dest)
        return;
    _height = h;
    Clip all{0, 0, w, h};
    // The forced full alpha makes this fill overwrite every pixel, so nothing of the previous
    // frame shows through.
    fillRect(0, 0, w, h, clear | 0xFF000000u, all);
    if (root.shown())
        drawObject(root, Transform{}, all);
    pixman_image_unref(_dest);
    _dest = nullptr;
    // Copies the colours into the target's three-byte pixels and leaves the alpha behind.
    if (!direct) {
        const std::uint8_t *in = _scratch.data();
        std::uint8_t *out = target.data();
        const std::size_t count = static_cast<std::size_t>(w) * h;
        for (std::size_t i = 0; i < count; ++i, in += 4, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    }
}

Renderer::Box Renderer::place(const GObject &object, const Transform &t) const {
    // Edges are rounded, not sizes, so that neighbours scaled by a fraction still meet.
    int x0 = px(t.ox + object.x() * t.s), y0 = px(t.oy + object.y() * t.s);
    int x1 = px(t.ox + (object.x() + object.width()) * t.s);
    int y1 = px(t.oy + (object.y() + object.height()) * t.s);
    return {x0, y0, x1 - x0, y1 - y0};
}

void Renderer::drawObject(const GObject &object, const Transform &t, const Clip &clip) {
    Box b = place(object, t);
    // A line that is set never vanishes when scaled down: size 1 at scale 0.3 still draws one
    // pixel, while 0 stays 0.
    auto scaled = [&t](int size) { return size > 0 ? std::max(1, px(size * t.s)) : 0; };
    if (auto *component = dynamic_cast<const GComponent *>(&object)) {
        fillRect(b.x, b.y, b.w, b.h, component->background(), clip);
        // Clips only ever shrink on the way down, so a nested component cannot draw outside an
        // outer one that clips.
        Clip inner = component->clipsChildren() ? clip.intersect(b.x, b.y, b.w, b.h) : clip;
        if (inner.empty())
            return;
        // The same mapping as GObject::localToRoot. With scale 2 and origin 0, a component at x 10
        // with content offset 5 and content scale 0.5 gets origin 30 and scale 1, so its child at
        // x 4 lands on 34.
        Transform content{t.ox + (object.x() + component->contentOffsetX()) * t.s,
                          t.oy + (object.y() + component->contentOffsetY()) * t.s,
                          t.s * component->contentScale()};
        drawChildren(*component, content, inner);
    } else if (auto *graph = dynamic_cast<const GGraph *>(&object)) {
        fillRect(b.x, b.y, b.w, b.h, graph->fillColor(), clip);
        outlineRect(b.x, b.y, b.w, b.h, graph->lineColor(), scaled(graph->lineSize()), clip);
    } else if (auto *text = dynamic_cast<const GTextField *>(&object)) {
        drawText(text->text(), b, text->color(), text->fontSize(), t.s, text->align(), false, clip);
    } else if (auto *button = dynamic_cast<const GButton *>(&object)) {
        fillRect(b.x, b.y, b.w, b.h, button->shownFill(), clip);
        outlineRect(b.x, b.y, b.w, b.h, button->lineColor(), scaled(1), clip);
        drawText(button->title(), b, button->titleColor(), button->fontSize(), t.s,
                 TextAlign::Center, true, clip);
    } else if (auto *bar = dynamic_cast<const GProgressBar *>(&object)) {
        fillRect(b.x, b.y, b.w, b.h, bar->trackColor(), clip);
        // The fraction is clamped to 0..1, so the bar cannot outgrow its track: a box 50 wide at
        // 0.42 fills 21 pixels.
        fillRect(b.x, b.y, px(static_cast<float>(b.w * bar->fraction())), b.h, bar->barColor(),
                 clip);
        if (bar->titleColor() >> 24 != 0)
            drawText(bar->percentText(), b, bar->titleColor(), bar->titleFontSize(), t.s,
                     TextAlign::Center, true, clip);
    } else if (auto *image = dynamic_cast<const GImage *>(&object)) {
        drawImage(*image, b, t.s, clip);
    }
}

void Renderer::drawChildren(const GComponent &component, const Transform &t, const Clip &clip) {
    for (const auto &child : component.children()) {
        // A hidden component takes its whole subtree with it, since the walk does not enter it.
        if (child->shown())
            drawObject(*child, t, clip);
    }
}

void Renderer::fillRect(int x, int y, int w, int h, Color color, const Clip &clip) {
    if (color >> 24 == 0)
        return;
    Clip area = clip.intersect(x, y, w, h);
    if (area.empty())
        return;
    pixman_color_t c = premultiplied(color);
    // Flips the rows: in a frame 360 high, UI rows 10..30 become frame rows 330..350. An opaque
    // colour replaces the pixels, which gives the same result as blending without reading them.
    pixman_box32_t box{area.x0, _height - area.y1, area.x1, _height - area.y0};
    pixman_image_fill_boxes(color >> 24 == 255 ? PIXMAN_OP_SRC : PIXMAN_OP_OVER, _dest, &c, 1,
                            &box);
}

void Renderer::outlineRect(int x, int y, int w, int h, Color color, int size, const Clip &clip) {
    if (size <= 0 || color >> 24 == 0)
        return;
    // Keeps a thick line on a small rectangle from reaching past the opposite edge: size 10 on a
    // width of 3 becomes 2.
    size = std::min({size, w / 2 + 1, h / 2 + 1});
    fillRect(x, y, w, size, color, clip);
    fillRect(x, y + h - size, w, size, color, clip);
    // The sides run only between the top and bottom strips, so a translucent line is not blended
    // twice in the corners. A height of zero or less is dropped by fillRect as empty.
    fillRect(x, y + size, size, h - 2 * size, color, clip);
    fillRect(x + w - size, y + size, size, h - 2 * size, color, clip);
}

void Renderer::composite(pixman_image *source, pixman_image *mask, int sourceX, int sourceY, int x,
                         int y, int w, int h, const Clip &clip) {
    Clip area = clip.intersect(x, y, w, h);
    if (area.empty())
        return;
    // The mask's rows run bottom-up like the frame's: its row 0 is the rectangle's last UI row.
    int offsetX = area.x0 - x, offsetY = (y + h) - area.y1;
    // What the clip cuts off must be skipped in the source and mask as well. A rectangle at y 10,
    // 20 high, clipped at 25 loses its 5 lowest rows, which are the first rows of a bottom-up
    // source, so reading starts at row 5.
    pixman_image_composite32(PIXMAN_OP_OVER, source, mask, _dest, sourceX + offsetX,
                             sourceY + offsetY, offsetX, offsetY, area.x0, _height - area.y1,
                             area.x1 - area.x0, area.y1 - area.y0);
}

int Renderer::textWidth(const std::u32string &line, int scale) {
    if (line.empty())
        return 0;
    // The last cell's trailing font pixel is not counted, as no character follows it.
    return static_cast<int>(line.size()) * BitmapFont::CELL_WIDTH * scale - scale;
}

std::vector<std::u32string> Renderer::layoutText(std::string_view text, int scale, int maxWidth) {
    scale = std::max(scale, 1);
    // The inverse of textWidth: adding scale gives back the trailing gap that the last cell does
    // not need. At least one character goes on a line, so a very narrow box still gets its text.
    int perLine = std::max(1, (maxWidth + scale) / (BitmapFont::CELL_WIDTH * scale));
    // Starts with one line, so empty text yields one empty line and callers can use lines.back()
    // at once.
    std::vector<std::u32string> lines(1);
    for (char32_t c : BitmapFont::decodeUtf8(text)) {
        if (c == U'\n') {
            lines.emplace_back();
            continue;
        }
        if (c == U'\r')
            continue;
        // Wraps between characters, not words, and only when another one arrives. With 3 per line,
        // "abc", a newline and "d" make two lines, with no empty one between them.
        if (static_cast<int>(lines.back().size()) >= perLine)
            lines.emplace_back();
        lines.back().push_back(c);
    }
    return lines;
}

void Renderer::drawText(const std::string &text, const Box &box, Color color, int fontSize,
                        float scale, TextAlign align, bool centerVertically, const Clip &clip) {
    if (text.empty() || color >> 24 == 0)
        return;
    // Text is cut to its own box as well, even when no component around it clips.
    Clip area = clip.intersect(box.x, box.y, box.w, box.h);
    if (area.empty())
        return;
    TextLayout::Params params;
    params.fontSize = fontSize;
    params.scale = scale;
    // The box is already in frame pixels, while the font size is not yet scaled; that is why the
    // scale is handed over separately.
    params.width = static_cast<float>(box.w);
    params.height = static_cast<float>(box.h);
    params.align = align;
    params.centerVertically = centerVertically;
    const TextLayout &layout = _fonts.layout(text, params);
    // One solid image serves as the source for all glyphs; each glyph's coverage is the mask that
    // gives it its shape.
    Solid ink(color);
    if (!ink.image)
        return;
    const auto &lines = layout.lines();
    for (const auto &glyph : layout.glyphs()) {
        const auto &line = lines[static_cast<std::size_t>(glyph.line)];
        int baseline = box.y + line.baseline;
        // Lines outside the clip are skipped whole: a long text costs only what shows.
        if (baseline - layout.lineHeight() >= area.y1 || baseline + layout.lineHeight() <= area.y0)
            continue;
        int penX = box.x + px(line.left + glyph.x);
        // Skips the glyph but goes on with the loop, since a following line may start further
        // left.
        if (penX >= area.x1)
            continue;
        FontCache::Coverage c = layout.outline()
                                    ? _fonts.outlineGlyph(glyph.id, layout.pixelSize())
                                    : _fonts.bitmapGlyph(glyph.id, layout.bitmapScale());
        if (!c.image)
            continue;
        // The glyph's top is measured upwards from the baseline: baseline 40 and top 9 start it at
        // UI row 31.
        composite(ink.image, c.image, 0, 0, penX + c.left, baseline - c.top, c.width, c.height,
                  area);
    }
}

void Renderer::drawImage(const GImage &image, const Box &box, float scale, const Clip &clip) {
    pixman_image *source = image.prepared();
    if (!source || box.w <= 0 || box.h <= 0 || image.color() >> 24 == 0)
        return;
    // A prepared copy exists only while its texture is set, because GImage drops it whenever the
    // texture changes, so texture() is not null here.
    const int tw = image.texture()->width(), th = image.texture()->height();
    std::unique_ptr<Solid> fade;
    // Used as a mask, the solid colour's alpha scales the picture's; a fully opaque one needs no
    // mask.
    if (image.color() >> 24 != 255)
        fade = std::make_unique<Solid>(image.color() & 0xFF000000u);
    pixman_image *mask = fade ? fade->image : nullptr;

    // One piece: texture rectangle (sx, sy from the texture's top-left, sw x sh) into the UI
    // rectangle (x, y, w, h).
    auto piece = [&](int sx, int sy, int sw, int sh, int x, int y, int w, int h) {
        // Drops slices without a border or without room on screen, and keeps the divisions by w
        // and h below valid.
        if (sw <= 0 || sh <= 0 || w <= 0 || h <= 0)
            return;
        // Texture rows run bottom-up too: the piece's bottom row is texture row th - sy - sh.
        // A piece of a 9-slice is a view of its own over the texture's pixels, so that filtering
        // at its edges repeats its own edge instead of blending in the neighbouring piece.
        const int sourceBottom = th - sy - sh;
        // A view borrows the prepared pixels and keeps the full texture's row stride. In a texture
        // 32 high, the top 8 rows begin at stored row 24.
        const bool whole = sw == tw && sh == th;
        pixman_image *view =
            whole
                ? source
                : pixman_image_create_bits(FORMAT, sw, sh,
                                           pixman_image_get_data(source) +
                                               static_cast<std::ptrdiff_t>(sourceBottom) * tw + sx,
                                           tw * 4);
        if (!view)
            return;
        // pixman maps destination pixels back to source pixels, so the factor is source over
        // destination: 8 texture pixels drawn over 16 give 0.5.
        pixman_transform_t m;
        pixman_transform_init_scale(&m, pixman_double_to_fixed(static_cast<double>(sw) / w),
                                    pixman_double_to_fixed(static_cast<double>(sh) / h));
        pixman_image_set_transform(view, &m);
        // At its own size a piece is copied pixel for pixel, so filtering would add nothing.
        bool identity = sw == w && sh == h;
        pixman_image_set_filter(view, identity ? PIXMAN_FILTER_NEAREST : PIXMAN_FILTER_BILINEAR,
                                nullptr, 0);
        // Without repeated edge pixels, bilinear samples beyond the border would blend in
        // transparency and fade the rim.
        pixman_image_set_repeat(view, PIXMAN_REPEAT_PAD);
        composite(view, mask, 0, 0, x, y, w, h, clip);
        // Only a view made here is dropped; the prepared image belongs to the GImage.
        if (view != source)
            pixman_image_unref(view);
    };

    if (image.slice().any()) {
        const ImageSlice &s = image.slice();
        // Borders never overlap, in the texture or on screen.
        int l = std::min<int>(s.left, tw), r = std::min<int>(s.right, tw - l);
        int t = std::min<int>(s.top, th), btm = std::min<int>(s.bottom, th - t);
        int dl = px(l * scale), dr = px(r * scale), dt = px(t * scale), db = px(btm * scale);
        // When the box is smaller than both borders, they share it in proportion and the centre
        // vanishes: borders 10 and 30 in a box 20 wide become 5 and 15. Taking the second as the
        // remainder leaves no gap from rounding.
        if (dl + dr > box.w) {
            dl = box.w * l / std::max(l + r, 1);
            dr = box.w - dl;
        }
        if (dt + db > box.h) {
            dt = box.h * t / std::max(t + btm, 1);
            db = box.h - dt;
        }
        // Start and size of the three columns, then of the rows: a texture 32 wide with borders of
        // 8 splits into starts 0, 8, 24 and widths 8, 16, 8.
        const int sx[3] = {0, l, tw - r}, sw[3] = {l, tw - l - r, r};
        const int sy[3] = {0, t, th - btm}, sh[3] = {t, th - t - btm, btm};
        const int dx[3] = {box.x, box.x + dl, box.x + box.w - dr},
                  dw[3] = {dl, box.w - dl - dr, dr};
        const int dy[3] = {box.y, box.y + dt, box.y + box.h - db},
                  dh[3] = {dt, box.h - dt - db, db};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                piece(sx[col], sy[row], sw[col], sh[row], dx[col], dy[row], dw[col], dh[row]);
    } else if (image.fill() == ImageFill::Contain) {
        // The tighter side decides: a 100 x 50 picture in a 200 x 200 box gets factor 2, is drawn
        // 200 x 100 and sits 50 pixels down. The minimum of 1 keeps a very thin picture visible.
        double k = std::min(static_cast<double>(box.w) / tw, static_cast<double>(box.h) / th);
        int w = std::max(1, static_cast<int>(std::lround(tw * k)));
        int h = std::max(1, static_cast<int>(std::lround(th * k)));
        piece(0, 0, tw, th, box.x + (box.w - w) / 2, box.y + (box.h - h) / 2, w, h);
    } else {
        piece(0, 0, tw, th, box.x, box.y, box.w, box.h);
    }
    // The prepared image outlives this call, so the scale set on it for a whole-texture piece is
    // taken off again.
    pixman_image_set_transform(source, nullptr);
}

} // namespace velmor::ui
