/*
 * Decodes image bytes into a temporary and replaces the picture only when decoding succeeded.
 */
#include "engine/Texture.h"

#include "engine/ImageCodec.h"

namespace velmor::engine {

bool Texture::loadImage(const std::uint8_t *data, std::size_t size) {
    auto decoded = ImageCodec::decode(data, size);
    if (!decoded)
        return false;
    image = std::move(*decoded);
    return true;
}

} // namespace velmor::engine
