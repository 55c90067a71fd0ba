/*
 * Runs tables of strings through the two checks of SafeNames, one for a bare file name and one for
 * a relative path with directories.
 */
#include "social/SafeNames.h"

#include <gtest/gtest.h>

#include <string>

namespace velmor {
namespace {

// Dots are refused when they make up the whole name, so "..x" passes and ".." does not. The last
// row gives its length explicitly, because a plain literal would end at the NUL and test just "a".
TEST(SafeNamesTest, PlainNames) {
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {
        {"12345", true}, {"settings.txt", true}, {"..x", true},   {"x..", true},
        {"", false},     {".", false},           {"..", false},   {"../x", false},
        {"a/b", false},  {"a\\b", false},        {"/etc", false}, {std::string("a\0b", 3), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SafeNames::isPlainName(c.name), c.ok);
    }
}

// An empty segment is refused wherever it stands: first, in the middle or last.
TEST(SafeNamesTest, RelativePathsInside) {
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {"share.jpg", true},    {"pics/share.jpg", true}, {"", false},
        {"/tmp/x.jpg", false},  {"../x.jpg", false},      {"pics/../../x.jpg", false},
        {"pics//x.jpg", false}, {"pics/", false},         {"./x.jpg", false},
        {"\\x.jpg", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SafeNames::isInside(c.path), c.ok);
    }
}

} // namespace
} // namespace velmor
