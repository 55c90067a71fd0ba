/*
 * Computes thumbnail sizes and names without touching a picture; fractions of a pixel are cut off,
 * not rounded.
 */
#include "social/Thumbnail.h"

#include <algorithm>

namespace velmor {

PictureSize Thumbnail::ofPicture(int width, int height) {
    int longSide = std::max(width, height);
    int shortSide = std::min(width, height);
    if (longSide <= 0)
        return {};
    // 1920x1080 gives 1080 * 240 / 1920 = 135, hence 240x135; a square matches longSide twice and
    // becomes 240x240.
    auto scaled = static_cast<int>(static_cast<double>(shortSide) * LONG_SIDE / longSide);
    return {width == longSide ? LONG_SIDE : scaled, height == longSide ? LONG_SIDE : scaled};
}

PictureSize Thumbnail::ofScreen(int screenWidth, int screenHeight, bool landscapeLeft) {
    int w = landscapeLeft ? SCREEN_WIDTH_LANDSCAPE : SCREEN_WIDTH_PORTRAIT;
    if (screenWidth <= 0)
        return {w, 0};
    // A 1080x1920 portrait screen gives 134 * 1920 / 1080 = 238.2, so 134x238.
    return {w, static_cast<int>(static_cast<double>(w) * screenHeight / screenWidth)};
}

std::string Thumbnail::fileName(const std::string &fileName) {
    std::size_t slash = fileName.find_last_of("/\\");
    std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    // Searched after the directory is gone, so "a.b/pic" gives "pic_thumb".
    std::size_t dot = base.rfind('.');
    if (dot == std::string::npos)
        return base + "_thumb";
    return base.substr(0, dot) + "_thumb" + base.substr(dot);
}

} // namespace velmor
