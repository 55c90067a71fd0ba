#include "social/TakeScreenShot.h"

#include "social/MediaHarness.h"

#include "engine/ImageCodec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velmor {
namespace {

namespace fs = std::filesystem;

std::optional<engine::Image> readPicture(const fs::path &path) {
    auto bytes = test::MediaFiles::read(path);
    return engine::ImageCodec::decode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// A screen whose left half is black and right half white.
engine::Image screen(int width, int height) {
    engine::Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = width / 2; x < width; ++x)
            image.setPixel32(x, y, {255, 255, 255, 255});
    return image;
}

class TakeScreenShotTest : public ::testing::Test {
protected:
    void useScreen(int width, int height, bool landscapeLeft) {
        harness.social().readScreen = [this, width, height] {
            ++reads;
            readAtFrame = harness.loop.time().frameCount;
            return screen(width, height);
        };
        harness.social().landscapeLeft = [landscapeLeft] { return landscapeLeft; };
    }

    test::MediaHarness harness;
    int reads = 0;
    long long readAtFrame = -1;
    int calls = 0;
};

TEST_F(TakeScreenShotTest, WritesScreenAndThumbnailAtTheEndOfTheFrame) {
    struct Case {
        int width, height;
        bool landscapeLeft;
        int thumbWidth, thumbHeight;
    } cases[] = {{1920, 1080, true, 240, 135}, {1080, 1920, false, 134, 238}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        useScreen(c.width, c.height, c.landscapeLeft);
        std::ofstream(TakeScreenShot::screenshotpath()) << "stale";
        calls = 0;
        TakeScreenShot::Take([this] { ++calls; });
        EXPECT_FALSE(fs::exists(TakeScreenShot::screenshotpath())); // old capture removed at once
        EXPECT_EQ(calls, 0);
        long long frame = harness.loop.time().frameCount;
        harness.frames(1);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(readAtFrame, frame + 1);

        auto shot = readPicture(TakeScreenShot::screenshotpath());
        auto thumb = readPicture(TakeScreenShot::thumbpath());
        ASSERT_TRUE(shot && thumb);
        EXPECT_EQ(shot->width(), c.width);
        EXPECT_EQ(shot->height(), c.height);
        EXPECT_EQ(thumb->width(), c.thumbWidth);
        EXPECT_EQ(thumb->height(), c.thumbHeight);
        EXPECT_EQ(TakeScreenShot::w, c.thumbWidth);
        EXPECT_EQ(TakeScreenShot::h, c.thumbHeight);
        EXPECT_LT(thumb->getPixel32(2, 2).r, 40);
        EXPECT_GT(thumb->getPixel32(c.thumbWidth - 3, 2).r, 215);
        EXPECT_EQ(TakeScreenShot::thumb->width(), c.thumbWidth);
    }
    harness.frames(2);
    EXPECT_EQ(calls, 1);
}

TEST_F(TakeScreenShotTest, PathsAreInPersistentData) {
    EXPECT_EQ(TakeScreenShot::screenshotpath(),
              (test::MediaFiles::dir() / "screenshot.jpg").string());
    EXPECT_EQ(TakeScreenShot::thumbpath(),
              (test::MediaFiles::dir() / "screenshot_thumb.jpg").string());
}

TEST_F(TakeScreenShotTest, WithoutFrameBufferTheCallFails) {
    EXPECT_THROW(TakeScreenShot::Take([] {}), std::runtime_error);
}

} // namespace
} // namespace velmor
