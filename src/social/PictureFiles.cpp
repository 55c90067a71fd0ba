/*
 * Resamples pictures, converts them to RGB24 and writes them as JPEG files. The functions share no
 * state and leave their source picture unchanged; failures to encode or write surface as
 * exceptions.
 */
#include "social/PictureFiles.h"

#include "engine/ImageCodec.h"

#include <fstream>
#include <stdexcept>

namespace velmor {

engine::Image PictureFiles::scale(const engine::Image &source, int targetWidth, int targetHeight) {
    if (targetWidth < 0 || targetHeight < 0)
        throw std::invalid_argument("picture size must not be negative");
    engine::Image out(targetWidth, targetHeight, source.format());
    // An empty source has nothing to sample, so the new picture is returned at the target size
    // without any pixel set.
    if (source.empty())
        return out;
    // With a target width of 4 the samples lie at 0, 0.25, 0.5 and 0.75. A zero size skips the
    // loop body and with it the division.
    for (int y = 0; y < targetHeight; ++y)
        for (int x = 0; x < targetWidth; ++x)
            out.setPixel(x, y,
                         source.getPixelBilinear(static_cast<float>(x) / targetWidth,
                                                 static_cast<float>(y) / targetHeight));
    return out;
}

void PictureFiles::writeJpeg(const engine::Image &picture, int quality, const std::string &path) {
    std::vector<std::uint8_t> bytes = engine::ImageCodec::encodeJpeg(picture, quality);
    if (bytes.empty())
        throw std::runtime_error("cannot encode an empty picture as " + path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check below also sees errors that appear only in the
    // final write.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

engine::Image PictureFiles::toRgb(const engine::Image &picture) {
    if (picture.format() == engine::PixelFormat::RGB24)
        return picture;
    engine::Image out(picture.width(), picture.height(), engine::PixelFormat::RGB24);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            out.setPixel32(x, y, picture.getPixel32(x, y));
    return out;
}

} // namespace velmor
