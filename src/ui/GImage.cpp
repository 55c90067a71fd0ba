#include "ui/GImage.h"

#include <pixman.h>

namespace velmor::ui {

GImage::~GImage() {
    release();
}

void GImage::release() const {
    if (_prepared)
        pixman_image_unref(_prepared);
    _prepared = nullptr;
}

void GImage::setTexture(std::shared_ptr<const engine::Image> texture) {
    release();
    _texture = std::move(texture);
    notifyChanged();
}

void GImage::dispose() {
    GObject::dispose();
    release();
    _texture.reset();
}

pixman_image *GImage::prepared() const {
    if (_prepared || !_texture || _texture->empty())
        return _prepared;
    const engine::Image &t = *_texture;
    const int w = t.width(), h = t.height(), channels = t.channels();
    // Declared a8r8g8b8 like the renderer's frames, whose bytes are R, G, B, A all the same
    // (Renderer.cpp says why).
    pixman_image *image = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, nullptr, w * 4);
    if (!image)
        return nullptr;
    // Same row order as the frame buffer (bottom-up); bytes R, G, B, A with the colour
    // premultiplied by the alpha, as pixman composites.
    auto *out = reinterpret_cast<std::uint8_t *>(pixman_image_get_data(image));
    const std::uint8_t *in = t.data();
    const std::size_t count = static_cast<std::size_t>(w) * h;
    for (std::size_t i = 0; i < count; ++i, in += channels, out += 4) {
        std::uint32_t a = channels == 4 ? in[3] : 255;
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<std::uint8_t>((in[c] * a + 127) / 255);
        out[3] = static_cast<std::uint8_t>(a);
    }
    _prepared = image;
    return _prepared;
}

} // namespace velmor::ui
