#include "social/QRMatrix.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace velmor {
namespace {

// The 7x7 finder pattern: dark ring, light ring, dark 3x3 core.
bool finderAt(const QRMatrix &m, int x0, int y0, int scale) {
    for (int r = 0; r < 7; ++r) {
        for (int c = 0; c < 7; ++c) {
            bool ring = r == 0 || r == 6 || c == 0 || c == 6;
            bool core = r >= 2 && r <= 4 && c >= 2 && c <= 4;
            bool expected = ring || core;
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    if (m.get(x0 + c * scale + dx, y0 + r * scale + dy) != expected)
                        return false;
        }
    }
    return true;
}

TEST(QRMatrixTest, SymbolIsScaledAndCentredWithoutQuietZone) {
    QRMatrix m = QRMatrix::encode("hello", 100, 100);
    ASSERT_EQ(m.symbolSize(), 21); // version 1 at level L
    ASSERT_EQ(m.width(), 100);
    ASSERT_EQ(m.height(), 100);
    // 100 / 21 = 4 pixels per module, 84 pixels of symbol, 8 unset pixels each side.
    EXPECT_TRUE(finderAt(m, 8, 8, 4));
    EXPECT_TRUE(finderAt(m, 8 + 14 * 4, 8, 4));
    EXPECT_TRUE(finderAt(m, 8, 8 + 14 * 4, 4));
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        for (int edge : {0, 7, 92, 99}) {
            EXPECT_FALSE(m.get(edge, i));
            EXPECT_FALSE(m.get(i, edge));
        }
    }
}

TEST(QRMatrixTest, LevelLChoosesTheSmallestVersion) {
    // 14 bytes with the character set designator fit version 1 only at level L (level M holds
    // 14 bytes without it); 18 bytes need version 2.
    EXPECT_EQ(QRMatrix::encode("abcdefghijklmn", 21, 21).symbolSize(), 21);
    EXPECT_EQ(QRMatrix::encode("abcdefghijklmnopqr", 21, 21).symbolSize(), 25);
    EXPECT_EQ(QRMatrix::encode(std::string(40, 'a'), 0, 0).symbolSize(), 29);
}

TEST(QRMatrixTest, SmallRequestGivesOnePixelPerModule) {
    QRMatrix m = QRMatrix::encode("hello", 10, 10);
    EXPECT_EQ(m.width(), 21);
    EXPECT_EQ(m.height(), 21);
    EXPECT_TRUE(finderAt(m, 0, 0, 1));
}

TEST(QRMatrixTest, EmptyTextFails) {
    EXPECT_THROW(QRMatrix::encode("", 100, 100), std::invalid_argument);
}

TEST(QRMatrixTest, OverlongTextFails) {
    EXPECT_THROW(QRMatrix::encode(std::string(8000, 'x'), 100, 100), std::runtime_error);
}

} // namespace
} // namespace velmor
