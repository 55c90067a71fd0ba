/*
 * Tests the in-memory screen, which holds a frame buffer, a size and an orientation, and the
 * location service that reports one fixed position. Neither needs a display or a positioning
 * device: the test hands in the image or the coordinates and reads them back.
 */
#include "engine/Screen.h"
#include "engine/LocationService.h"

#include <gtest/gtest.h>

namespace velmor::engine {
namespace {

TEST(ScreenTest, ReadPixelsCopiesFromTheBottomLeftAndBlackensWhatLiesOutside) {
    Screen screen;
    // With no frame buffer set, reading still works and gives opaque black.
    EXPECT_EQ(screen.readPixels(0, 0, 2, 2).getPixel32(1, 1), (Color32{0, 0, 0, 255}));
    auto frame = std::make_shared<Image>(4, 3);
    frame->setPixel32(0, 0, {10, 20, 30, 255});
    frame->setPixel32(3, 2, {200, 100, 50, 255});
    screen.setFrameBuffer(frame);
    Image whole = screen.readPixels(0, 0, 4, 3);
    EXPECT_EQ(whole.getPixel32(0, 0), (Color32{10, 20, 30, 255}));
    EXPECT_EQ(whole.getPixel32(3, 2), (Color32{200, 100, 50, 255}));
    // The region starts on the frame's last pixel, (3, 2) of 4 x 3. Its pixel (0, 0) is that one,
    // while (1, 1) would be (4, 3), outside the frame, and comes out black.
    Image shifted = screen.readPixels(3, 2, 2, 2);
    EXPECT_EQ(shifted.getPixel32(0, 0), (Color32{200, 100, 50, 255}));
    EXPECT_EQ(shifted.getPixel32(1, 1), (Color32{0, 0, 0, 255}));
}

TEST(ScreenTest, SizeAndOrientationAreKept) {
    Screen screen;
    EXPECT_EQ(screen.width(), Screen::DEFAULT_WIDTH);
    EXPECT_EQ(screen.orientation(), ScreenOrientation::LandscapeLeft);
    screen.setSize(720, 1280);
    screen.setOrientation(ScreenOrientation::Portrait);
    EXPECT_EQ(screen.width(), 720);
    EXPECT_EQ(screen.height(), 1280);
    EXPECT_EQ(screen.orientation(), ScreenOrientation::Portrait);
}

TEST(LocationServiceTest, FixedServiceReportsItsPositionOnceStarted) {
    FixedLocationService service(true, 31.23, 121.47);
    EXPECT_TRUE(service.isEnabledByUser());
    // Being enabled is not enough: the service stays stopped until start() is called.
    EXPECT_EQ(service.status(), LocationStatus::Stopped);
    service.start(10, 10);
    EXPECT_EQ(service.status(), LocationStatus::Running);
    EXPECT_DOUBLE_EQ(service.lastData().latitude, 31.23);
    EXPECT_DOUBLE_EQ(service.lastData().longitude, 121.47);
    EXPECT_GT(service.lastData().timestamp, 0);
    service.stop();
    EXPECT_EQ(service.status(), LocationStatus::Stopped);
}

TEST(LocationServiceTest, DisabledServiceFailsToStart) {
    FixedLocationService service(false, 1, 2);
    EXPECT_FALSE(service.isEnabledByUser());
    service.start(10, 10);
    EXPECT_EQ(service.status(), LocationStatus::Failed);
    // The failed attempt is counted too.
    EXPECT_EQ(service.startCount(), 1);
}

} // namespace
} // namespace velmor::engine
