/*
 * Checks pixel access and sampling on Image, the PNG and JPEG codec, and loading a picture into a
 * Texture. Row 0 of an Image is the bottom row, while image files store the top row first, so
 * encoding and decoding must turn the rows over. Most codec tests use a picture with a different
 * colour in each quadrant, in which a flip or a mirrored row shows up as a wrong colour.
 */
#include "engine/Image.h"
#include "engine/ImageCodec.h"
#include "engine/Texture.h"

#include <gtest/gtest.h>

#include <png.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>

namespace velmor::engine {
namespace {

constexpr Color32 RED{255, 0, 0, 255};
constexpr Color32 GREEN{0, 255, 0, 255};
constexpr Color32 BLUE{0, 0, 255, 255};
constexpr Color32 WHITE{255, 255, 255, 255};

// Quadrants: bottom-left red, bottom-right green, top-left blue, top-right white.
Image quadrants(int w, int h, PixelFormat format = PixelFormat::RGB24) {
    Image image(w, h, format);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // With odd sizes the extra column and row go to the right and the top: at 7 by 5,
            // columns 0 to 2 are left and rows 0 to 1 are bottom.
            bool right = x >= w / 2, top = y >= h / 2;
            image.setPixel32(x, y, top ? (right ? WHITE : BLUE) : (right ? GREEN : RED));
        }
    }
    return image;
}

// Compares colour alone and ignores alpha, which JPEG does not store.
bool near(Color32 a, Color32 b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

TEST(ImageTest, PixelsAreSetAndReadWithEdgesClampedAndOutsideWritesIgnored) {
    Image image(3, 2);
    EXPECT_EQ(image.getPixel32(1, 1), (Color32{0, 0, 0, 255}));
    image.setPixel32(2, 1, RED);
    // Column 3 is one past the edge of a 3-wide image, so the write is dropped. Were it clamped
    // like a read, it would turn the red pixel at (2, 1) green.
    image.setPixel32(3, 1, GREEN);
    image.setPixel32(-1, 0, GREEN);
    EXPECT_EQ(image.getPixel32(2, 1), RED);
    EXPECT_EQ(image.getPixel32(5, 9), RED);
    EXPECT_EQ(image.getPixel32(0, 0), (Color32{0, 0, 0, 255}));
    // 0.5 * 255 is 127.5 and rounds up to 128; 1.2 and -1 are clamped to 255 and 0.
    image.setPixel(0, 0, Color{0.5f, 1.2f, -1, 1});
    EXPECT_EQ(image.getPixel32(0, 0), (Color32{128, 255, 0, 255}));
}

TEST(ImageTest, BilinearSamplingBlendsBetweenTexelCentres) {
    Image image(2, 2);
    image.setPixel32(0, 0, {0, 0, 0, 255});
    image.setPixel32(1, 0, {200, 0, 0, 255});
    image.setPixel32(0, 1, {0, 100, 0, 255});
    image.setPixel32(1, 1, {200, 100, 0, 255});
    struct Case {
        const char *name;
        float u, v;
        float r, g;
    };
    // In a 2-wide image the texel centres lie at u = 0.25 and 0.75. For u = 0.375 the position is
    // 0.375 * 2 - 0.5 = 0.25 of the way to the second texel, so red is 0.25 * 200 = 50. Positions
    // outside the centres take the edge texel.
    const Case cases[] = {
        {"corner is the corner pixel", 0, 0, 0, 0},
        {"first texel centre", 0.25f, 0.25f, 0, 0},
        {"midway", 0.5f, 0.5f, 100, 50},
        {"a quarter between centres", 0.375f, 0.25f, 50, 0},
        {"far corner", 1, 1, 200, 100},
        {"outside clamps", 2, -1, 200, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Color s = image.getPixelBilinear(c.u, c.v);
        EXPECT_NEAR(s.r * 255, c.r, 0.01);
        EXPECT_NEAR(s.g * 255, c.g, 0.01);
    }
}

TEST(ImageTest, PngRoundTripIsExactInBothFormats) {
    for (PixelFormat format : {PixelFormat::RGB24, PixelFormat::RGBA32}) {
        // Seven RGB pixels make a 21-byte row, not a multiple of four, so a codec that padded rows
        // would shift the pixels and fail the byte comparison.
        Image image = quadrants(7, 5, format);
        // Small colour values under a low alpha reveal any premultiplying: 1 * 40 / 255 would
        // become 0 and could not be recovered.
        if (format == PixelFormat::RGBA32)
            image.setPixel32(6, 4, {1, 2, 3, 40});
        auto bytes = ImageCodec::encodePng(image);
        auto back = ImageCodec::decode(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->format(), format);
        ASSERT_EQ(back->width(), 7);
        ASSERT_EQ(back->height(), 5);
        EXPECT_EQ(0, std::memcmp(back->data(), image.data(), image.byteSize()));
    }
}

TEST(ImageTest, JpegRoundTripKeepsColoursAndOrientation) {
    Image image = quadrants(64, 48);
    auto bytes = ImageCodec::encodeJpeg(image, 95);
    ASSERT_GT(bytes.size(), 3u);
    // The bytes ff d8 open every JPEG file.
    EXPECT_EQ(bytes[0], 0xff);
    EXPECT_EQ(bytes[1], 0xd8);
    auto back = ImageCodec::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->format(), PixelFormat::RGB24);
    EXPECT_EQ(back->width(), 64);
    EXPECT_EQ(back->height(), 48);
    // The sampled points lie well away from the borders at x = 32 and y = 24, where lossy
    // compression may mix neighbouring colours.
    EXPECT_TRUE(near(back->getPixel32(5, 5), RED, 12));
    EXPECT_TRUE(near(back->getPixel32(58, 5), GREEN, 12));
    EXPECT_TRUE(near(back->getPixel32(5, 42), BLUE, 12));
    EXPECT_TRUE(near(back->getPixel32(58, 42), WHITE, 12));
}

TEST(ImageTest, JpegQualityChangesTheSize) {
    Image image(64, 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // A busy pattern gives the encoder detail to discard, so quality has a clear effect on
            // size. The masks keep the products within a byte; y * 4 reaches at most 252.
            image.setPixel32(x, y,
                             {static_cast<std::uint8_t>((x * 37 + y * 11) & 255),
                              static_cast<std::uint8_t>((x * y) & 255),
                              static_cast<std::uint8_t>(y * 4), 255});
        }
    }
    EXPECT_LT(ImageCodec::encodeJpeg(image, 10).size(), ImageCodec::encodeJpeg(image, 95).size());
    EXPECT_TRUE(ImageCodec::encodeJpeg(Image()).empty());
}

// Files written top row first by the libraries themselves: the first file row is the top.
TEST(ImageTest, DecodedFilesPutTheirFirstRowAtTheTop) {
    const int w = 4, h = 4;
    std::vector<std::uint8_t> topDown(w * h * 3, 0);
    for (int i = 0; i < w; ++i)
        topDown[i * 3] = 255; // first row red

    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = w;
    png.height = h;
    png.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer libpng just reports the size needed; the second call writes into a buffer
    // of that size. A row stride of 0 means tightly packed rows.
    ASSERT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, topDown.data(), 0, nullptr));
    std::vector<std::uint8_t> pngBytes(size);
    ASSERT_TRUE(
        png_image_write_to_memory(&png, pngBytes.data(), &size, 0, topDown.data(), 0, nullptr));

    tjhandle t = tjInitCompress();
    unsigned char *jpeg = nullptr;
    unsigned long jpegSize = 0;
    // The null pointer makes TurboJPEG allocate the output, which is copied and then released with
    // tjFree. 4:4:4 keeps colour at full resolution, as subsampling would smear the single red row
    // into the black one below.
    ASSERT_EQ(
        tjCompress2(t, topDown.data(), w, 0, h, TJPF_RGB, &jpeg, &jpegSize, TJSAMP_444, 100, 0), 0);
    std::vector<std::uint8_t> jpegBytes(jpeg, jpeg + jpegSize);
    tjFree(jpeg);
    tjDestroy(t);

    for (auto *bytes : {&pngBytes, &jpegBytes}) {
        auto image = ImageCodec::decode(*bytes);
        ASSERT_TRUE(image);
        // The file's first row must land on the highest y, here 3, and row 0 must stay black.
        EXPECT_TRUE(near(image->getPixel32(1, h - 1), RED, 40));
        EXPECT_TRUE(near(image->getPixel32(1, 0), (Color32{0, 0, 0, 255}), 40));
    }
}

TEST(ImageTest, MalformedDataDecodesToNothingWithAReason) {
    Image image = quadrants(16, 16);
    auto png = ImageCodec::encodePng(image);
    auto jpeg = ImageCodec::encodeJpeg(image);
    struct Case {
        const char *name;
        std::vector<std::uint8_t> bytes;
    };
    // The last three are cut from valid files, so they begin like a real PNG or JPEG and the
    // decoder has to notice that the data runs out.
    const Case cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"png signature only", std::vector<std::uint8_t>(png.begin(), png.begin() + 8)},
        {"truncated png", std::vector<std::uint8_t>(png.begin(), png.begin() + png.size() / 2)},
        {"jpeg header only", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 4)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(ImageCodec::decode(c.bytes, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(ImageTest, TextureLoadsImagesAndKeepsItsPictureOnBadData) {
    Texture texture(2, 2);
    auto png = ImageCodec::encodePng(quadrants(10, 6));
    ASSERT_TRUE(texture.loadImage(png.data(), png.size()));
    EXPECT_EQ(texture.width(), 10);
    EXPECT_EQ(texture.height(), 6);
    std::uint8_t junk[] = {1, 2, 3};
    EXPECT_FALSE(texture.loadImage(junk, sizeof junk));
    // The failed load leaves the size from the earlier picture; it goes back neither to the
    // initial 2 by 2 nor to nothing.
    EXPECT_EQ(texture.width(), 10);
}

} // namespace
} // namespace velmor::engine
