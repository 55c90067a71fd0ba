#pragma once
// Scaling and JPEG files of pictures, shared by the screenshot, share-picture and device classes.

#include "engine/Image.h"

#include <string>

namespace velmor {

class PictureFiles {
public:
    // A targetWidth x targetHeight picture in the source's format; pixel (x, y) is the bilinear
    // sample at (x / targetWidth, y / targetHeight), with no half-pixel offset, so the first
    // pixel samples the source's corner.
    static engine::Image scale(const engine::Image &source, int targetWidth, int targetHeight);
    // Encodes as JPEG and writes the file, replacing it; throws std::runtime_error on failure.
    static void writeJpeg(const engine::Image &picture, int quality, const std::string &path);
    // The picture's RGB copy (alpha dropped).
    static engine::Image toRgb(const engine::Image &picture);
};

} // namespace velmor
