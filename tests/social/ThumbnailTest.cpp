/*
 * Pins the arithmetic of thumbnail sizes and the naming of thumbnail files with fixed inputs and
 * results.
 */
#include "social/Thumbnail.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

// The short side is cut, not rounded: 333 * 240 / 1000 = 79.92 gives 79. Small pictures are
// enlarged, so 100x50 becomes 240x120.
TEST(ThumbnailTest, PictureLongSideBecomes240) {
    struct Case {
        int w, h;
        PictureSize expected;
    } cases[] = {
        {600, 900, {160, 240}}, {900, 600, {240, 160}}, {500, 500, {240, 240}},
        {1000, 333, {240, 79}}, {100, 50, {240, 120}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(Thumbnail::ofPicture(c.w, c.h), c.expected);
    }
}

// In landscape-left the width is 240 and otherwise 134; the height follows in proportion, as in
// 1920 * 240 / 1080 = 426.67, cut to 426.
TEST(ThumbnailTest, ScreenWidthFollowsOrientation) {
    EXPECT_EQ(Thumbnail::ofScreen(1920, 1080, true), (PictureSize{240, 135}));
    EXPECT_EQ(Thumbnail::ofScreen(1080, 1920, false), (PictureSize{134, 238}));
    // Orientation decides, not the aspect: a portrait-shaped screen in landscape-left.
    EXPECT_EQ(Thumbnail::ofScreen(1080, 1920, true), (PictureSize{240, 426}));
}

// Only the last dot of the file name starts the extension; a dot in a directory name does not
// count.
TEST(ThumbnailTest, NameKeepsExtensionAndDropsDirectory) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"share.jpg", "share_thumb.jpg"}, {"pics/share.jpg", "share_thumb.jpg"},
        {"a.b.png", "a.b_thumb.png"},     {"noext", "noext_thumb"},
        {"dir.d/noext", "noext_thumb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Thumbnail::fileName(c.in), c.out);
    }
}

} // namespace
} // namespace velmor
