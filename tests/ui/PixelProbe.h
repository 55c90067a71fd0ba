/*
 * Turns image pixels and packed UI colours into one RGB value that tests can compare and print,
 * leaving alpha out on both sides.
 */
#pragma once
// Reads a rendered picture in UI coordinates (top-left origin) for the tests.

#include "engine/Image.h"
#include "ui/UIPackageFormat.h"

#include <cstdint>
#include <ostream>

namespace velmor::ui::test {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
    friend std::ostream &operator<<(std::ostream &out, const Rgb &c) {
        // Without the int casts the 8-bit channels would print as characters in failure messages.
        return out << "rgb(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
    }
};

inline Rgb at(const engine::Image &image, int x, int y) {
    // Flips the row: in a picture 10 high, UI row 0 is picture row 9. The caller must keep x and y
    // inside the picture.
    auto c = image.getPixel32(x, image.height() - 1 - y);
    return {c.r, c.g, c.b};
}

inline Rgb rgb(Color c) {
    return {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
            static_cast<std::uint8_t>(c)};
}

} // namespace velmor::ui::test
