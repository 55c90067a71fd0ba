#pragma once
// JPEG (libjpeg-turbo) and PNG (libpng) coding of pictures.
//
// Encoded files store the top row first; Image rows run bottom-up, so coding flips the rows.

#include "engine/Image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::engine {

class ImageCodec {
public:
    static constexpr int DEFAULT_JPEG_QUALITY = 75;

    // Quality 1..100 (clamped). Alpha is dropped. Empty result for an empty picture.
    static std::vector<std::uint8_t> encodeJpeg(const Image &image,
                                                int quality = DEFAULT_JPEG_QUALITY);
    static std::vector<std::uint8_t> encodePng(const Image &image);

    // PNG or JPEG, told apart by their signatures. JPEG gives RGB24; PNG gives RGBA32 when the
    // file has transparency, RGB24 otherwise. Nothing on malformed or unknown data, with the
    // reason in `error` when given.
    static std::optional<Image> decode(const std::uint8_t *data, std::size_t size,
                                       std::string *error = nullptr);
    static std::optional<Image> decode(const std::vector<std::uint8_t> &bytes,
                                       std::string *error = nullptr) {
        return decode(bytes.data(), bytes.size(), error);
    }
};

} // namespace velmor::engine
