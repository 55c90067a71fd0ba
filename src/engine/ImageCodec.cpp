/*
 * Turns images into JPEG or PNG bytes and back. decode() picks the decoder from the leading bytes,
 * and both decoders read the size from the header and check it before they allocate pixels. Image
 * keeps its rows bottom-up while the files run top-down, so each libcurl-free path here flips them
 * through a library flag or a negative stride. Decoders report failure through an empty optional
 * and an error text, encoders through an empty vector.
 */
#include "engine/ImageCodec.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace velmor::engine {
namespace {

const std::uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Decoding refuses pictures beyond this many pixels rather than allocating without bound.
constexpr std::uint64_t MAX_DECODED_PIXELS = 64ull * 1024 * 1024;

// Releases the TurboJPEG handle on every way out, early returns included.
struct TurboHandle {
    tjhandle handle;
    ~TurboHandle() {
        if (handle)
            tjDestroy(handle);
    }
};

// Callers may pass null when they do not want the text.
void setError(std::string *error, const std::string &text) {
    if (error)
        *error = text;
}

std::optional<Image> decodeJpeg(const std::uint8_t *data, std::size_t size, std::string *error) {
    TurboHandle t{tjInitDecompress()};
    if (!t.handle) {
        setError(error, "cannot start the JPEG decoder");
        return std::nullopt;
    }
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto *input = const_cast<unsigned char *>(data);
    auto length = static_cast<unsigned long>(size);
    if (tjDecompressHeader3(t.handle, input, length, &width, &height, &subsampling, &colorspace) !=
        0) {
        setError(error, std::string("bad JPEG: ") + tjGetErrorStr2(t.handle));
        return std::nullopt;
    }
    // Widened to 64 bits before multiplying, so large sizes cannot wrap past the limit. 8192 x
    // 8192 is exactly the limit and still passes.
    if (width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * height > MAX_DECODED_PIXELS) {
        setError(error, "JPEG too large");
        return std::nullopt;
    }
    Image image(width, height, PixelFormat::RGB24);
    // TurboJPEG also returns non-zero for warnings, so only a fatal error rejects the picture; a
    // damaged file that still decodes is kept. The row pitch of width * 3 matches Image's unpadded
    // rows.
    if (tjDecompress2(t.handle, input, length, image.data(), width, width * 3, height, TJPF_RGB,
                      TJFLAG_BOTTOMUP) != 0 &&
        tjGetErrorCode(t.handle) == TJERR_FATAL) {
        setError(error, std::string("bad JPEG: ") + tjGetErrorStr2(t.handle));
        return std::nullopt;
    }
    return image;
}

std::optional<Image> decodePng(const std::uint8_t *data, std::size_t size, std::string *error) {
    png_image png;
    // libpng's simplified API expects a zeroed structure with its version set before the first
    // call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) {
        setError(error, std::string("bad PNG: ") + png.message);
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(png.width) * png.height > MAX_DECODED_PIXELS) {
        // After a successful begin, libpng holds memory until the read finishes, so leaving early
        // has to free it.
        png_image_free(&png);
        setError(error, "PNG too large");
        return std::nullopt;
    }
    bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Setting the output format makes libpng convert greyscale, palette and 16-bit files to 8-bit
    // RGB or RGBA.
    png.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    // The pixel limit keeps these casts and the stride in range: a width of at most 67,108,864
    // times 4 channels fits in 32 bits.
    Image image(static_cast<int>(png.width), static_cast<int>(png.height),
                alpha ? PixelFormat::RGBA32 : PixelFormat::RGB24);
    // A negative stride makes libpng store the rows bottom-up.
    auto stride = -static_cast<png_int_32>(png.width * image.channels());
    if (!png_image_finish_read(&png, nullptr, image.data(), stride, nullptr)) {
        setError(error, std::string("bad PNG: ") + png.message);
        png_image_free(&png);
        return std::nullopt;
    }
    return image;
}

} // namespace

std::vector<std::uint8_t> ImageCodec::encodeJpeg(const Image &image, int quality) {
    if (image.empty())
        return {};
    TurboHandle t{tjInitCompress()};
    if (!t.handle)
        return {};
    // Starting from null lets TurboJPEG allocate the output, which must go back through tjFree()
    // whether or not the call succeeded.
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    int format = image.format() == PixelFormat::RGBA32 ? TJPF_RGBA : TJPF_RGB;
    // JPEG has no alpha, so that of an RGBA picture is dropped. Quality is forced into 1..100, the
    // range the library accepts.
    int result = tjCompress2(t.handle, image.data(), image.width(),
                             image.width() * image.channels(), image.height(), format, &out,
                             &outSize, TJSAMP_420, std::clamp(quality, 1, 100), TJFLAG_BOTTOMUP);
    std::vector<std::uint8_t> bytes;
    if (result == 0)
        bytes.assign(out, out + outSize);
    tjFree(out);
    return bytes;
}

std::vector<std::uint8_t> ImageCodec::encodePng(const Image &image) {
    if (image.empty())
        return {};
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width());
    png.height = static_cast<png_uint_32>(image.height());
    png.format = image.format() == PixelFormat::RGBA32 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    auto stride = -static_cast<png_int_32>(image.width() * image.channels());
    png_alloc_size_t size = 0;
    // With a null buffer this call only computes the size needed; the second call writes the file,
    // and size then holds the bytes written.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.data(), stride, nullptr)) {
        return {};
    }
    std::vector<std::uint8_t> bytes(size);
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.data(), stride, nullptr)) {
        return {};
    }
    bytes.resize(size);
    return bytes;
}

std::optional<Image> ImageCodec::decode(const std::uint8_t *data, std::size_t size,
                                        std::string *error) {
    // The size is tested first, so short or empty input is never read past its end.
    if (size >= sizeof PNG_SIGNATURE &&
        std::memcmp(data, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0) {
        return decodePng(data, size, error);
    }
    if (size >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff) {
        return decodeJpeg(data, size, error);
    }
    setError(error, "not a PNG or JPEG image");
    return std::nullopt;
}

} // namespace velmor::engine
