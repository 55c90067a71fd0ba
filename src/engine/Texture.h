#pragma once
// The engine's texture object as scripts and the UI see it: a named picture. Handed around as
// std::shared_ptr<Texture>.

#include "engine/Image.h"

#include <memory>
#include <string>

namespace velmor::engine {

class Texture {
public:
    Texture() = default;
    Texture(int width, int height, PixelFormat format = PixelFormat::RGB24)
        : image(width, height, format) {}
    explicit Texture(Image picture, std::string textureName = {})
        : name(std::move(textureName)), image(std::move(picture)) {}

    int width() const { return image.width(); }
    int height() const { return image.height(); }

    // Replaces the picture with a decoded PNG or JPEG; false (picture unchanged) when the bytes
    // are not one.
    bool loadImage(const std::uint8_t *data, std::size_t size);

    std::string name;
    Image image;
};

using TexturePtr = std::shared_ptr<Texture>;

} // namespace velmor::engine
