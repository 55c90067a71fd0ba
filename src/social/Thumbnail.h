#pragma once
// Sizes and names of the small JPEG copies written next to screenshots and share pictures.

#include <string>

namespace velmor {

struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize &) const = default;
};

class Thumbnail {
public:
    static constexpr int LONG_SIDE = 240;
    static constexpr int SCREEN_WIDTH_LANDSCAPE = 240;
    static constexpr int SCREEN_WIDTH_PORTRAIT = 134;
    static constexpr int JPEG_QUALITY = 60;

    // Share and combined pictures: the long side becomes 240, the short side keeps the ratio.
    static PictureSize ofPicture(int width, int height);
    // Screenshots: 240 wide in landscape-left, otherwise 134, the height keeping the ratio.
    static PictureSize ofScreen(int screenWidth, int screenHeight, bool landscapeLeft);
    // "dir/share.jpg" -> "share_thumb.jpg": the name without directory and extension, "_thumb",
    // then the extension.
    static std::string fileName(const std::string &fileName);
};

} // namespace velmor
