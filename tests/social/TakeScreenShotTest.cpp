/*
 * Drives TakeScreenShot through a harness whose frames are advanced by hand. Take removes the old
 * capture at once, but the reading of the frame buffer, the writing of both JPEG files and the
 * callback wait for the end of the frame. The results are then checked twice, in the files and in
 * the static members of TakeScreenShot.
 */
#include "social/TakeScreenShot.h"

#include "social/MediaHarness.h"

#include "engine/EngineTestSupport.h"
#include "engine/ImageCodec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velmor {
namespace {

namespace fs = std::filesystem;

// Decodes what is on disk, so a check on the result covers the written file and not the image
// still held in memory.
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
    // Orientation is set apart from the size because the thumbnail width depends on it and not on
    // the aspect.
    void useScreen(int width, int height, bool landscapeLeft) {
        engine::Screen &display = harness.loop.screen();
        display.setSize(width, height);
        display.setOrientation(landscapeLeft ? engine::ScreenOrientation::LandscapeLeft
                                             : engine::ScreenOrientation::Portrait);
        display.setFrameBuffer(std::make_shared<engine::Image>(screen(width, height)));
    }

    test::MediaHarness harness;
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
        // An old file has to exist here, or the check after Take would pass without anything
        // having been removed.
        std::ofstream(TakeScreenShot::screenshotpath()) << "stale";
        calls = 0;
        TakeScreenShot::Take([this] { ++calls; });
        EXPECT_FALSE(fs::exists(TakeScreenShot::screenshotpath())); // old capture removed at once
        EXPECT_EQ(calls, 0);
        harness.frames(1);
        EXPECT_EQ(calls, 1);

        auto shot = readPicture(TakeScreenShot::screenshotpath());
        auto thumb = readPicture(TakeScreenShot::thumbpath());
        ASSERT_TRUE(shot && thumb);
        EXPECT_EQ(shot->width(), c.width);
        EXPECT_EQ(shot->height(), c.height);
        EXPECT_EQ(thumb->width(), c.thumbWidth);
        EXPECT_EQ(thumb->height(), c.thumbHeight);
        EXPECT_EQ(TakeScreenShot::w, c.thumbWidth);
        EXPECT_EQ(TakeScreenShot::h, c.thumbHeight);
        // Scaling and JPEG both alter pixels, so the test uses thresholds instead of exact values.
        // Columns 2 and width - 3 (237 of 240) lie well inside the black and the white half.
        EXPECT_LT(thumb->getPixel32(2, 2).r, 40);
        EXPECT_GT(thumb->getPixel32(c.thumbWidth - 3, 2).r, 215);
        EXPECT_EQ(TakeScreenShot::thumb->width(), c.thumbWidth);
    }
    // Further frames must not repeat the callback: one Take gives one call.
    harness.frames(2);
    EXPECT_EQ(calls, 1);
}

TEST_F(TakeScreenShotTest, PathsAreInPersistentData) {
    EXPECT_EQ(TakeScreenShot::screenshotpath(),
              (test::MediaFiles::dir() / "screenshot.jpg").string());
    EXPECT_EQ(TakeScreenShot::thumbpath(),
              (test::MediaFiles::dir() / "screenshot_thumb.jpg").string());
}

TEST_F(TakeScreenShotTest, CaptureReadsTheFrameOfTheEndOfTheFrame) {
    // The frame handed over during the frame (as the renderer does) is the one captured.
    useScreen(64, 32, true);
    // At this moment the frame buffer is black at (1, 1). The white frame is handed over after the
    // call, so a bright pixel in the capture shows that reading was put off.
    TakeScreenShot::Take([this] { ++calls; });
    engine::Image white(64, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            white.setPixel32(x, y, {255, 255, 255, 255});
    harness.loop.screen().setFrameBuffer(std::make_shared<engine::Image>(white));
    harness.frames(1);
    ASSERT_EQ(calls, 1);
    EXPECT_GT(TakeScreenShot::screenShot->image.getPixel32(1, 1).r, 250);
}

TEST_F(TakeScreenShotTest, FailingWriteEndsTheTaskWithoutCallback) {
    // A directory in the way of the file: it survives the delete and the write fails.
    fs::path blocker = TakeScreenShot::screenshotpath();
    // An earlier test may have left a regular file here, and no directory could be created over
    // it.
    fs::remove(blocker);
    // The inner directory matters: fs::remove deletes an empty directory but not one with content.
    fs::create_directories(blocker / "keep");
    useScreen(64, 32, true);
    engine::test::LogCapture log;
    TakeScreenShot::Take([this] { ++calls; });
    harness.frames(2);
    EXPECT_EQ(calls, 0);
    // The write error ends up in the log with the file name instead of coming out of frames(), and
    // the task does not stay behind as running.
    EXPECT_TRUE(log.contains(engine::LogType::Exception, "screenshot.jpg"));
    EXPECT_EQ(harness.loop.tasks().runningCount(), 0);
    // The path is shared with the other tests, whose captures could not be written while the
    // directory is there.
    fs::remove_all(blocker);
}

TEST(TakeScreenShotHostTest, WithoutApplicationComponentTheCallFails) {
    // With an empty host the error comes from the call itself, not from a later frame.
    SocialHost::install({});
    EXPECT_THROW(TakeScreenShot::Take([] {}), std::runtime_error);
}

} // namespace
} // namespace velmor
