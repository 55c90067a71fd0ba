// Picture bytes from a pack or a download: a decoded picture is never empty and holds exactly
// width x height pixels of its format; a refusal always says why.
#include "engine/ImageCodec.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string error;
    auto image = velmor::engine::ImageCodec::decode(data, size, &error);
    if (!image) {
        if (error.empty())
            std::abort();
        return 0;
    }
    if (image->width() <= 0 || image->height() <= 0)
        std::abort();
    auto expected = static_cast<std::size_t>(image->width()) * image->height() * image->channels();
    if (image->byteSize() != expected)
        std::abort();
    // Touch the corners: the pixel store must be as large as it claims.
    image->getPixel32(0, 0);
    image->getPixel32(image->width() - 1, image->height() - 1);
    return 0;
}
