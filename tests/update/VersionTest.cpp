/*
 * Checks how a version record reads three numbers from a text, writes them back and compares them.
 * Parsing is all or nothing: a text without exactly three valid int32 pieces gives -1 for each
 * number and "0.0.0" as text. A text that parses is kept as spelled until a setter changes a
 * number. Comparison goes by the numbers, so spelling doesn't count there.
 */
#include "update/Version.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

struct ParseCase {
    const char *name;
    std::string text;
    int32_t max, min, pack;
    std::string expectedText;
};

// Blanks and one sign may stand before the digits, and blanks after them, but not between them.
// 2147483647 is the last value accepted; 2147483648 makes the whole text fail instead of wrapping
// round.
TEST(VersionTest, ParsesTextsAndKeepsTheirSpelling) {
    const ParseCase cases[] = {
        {"plain", "1.2.3", 1, 2, 3, "1.2.3"},
        {"leading zero kept", "01.2.3", 1, 2, 3, "01.2.3"},
        {"blanks and plus sign", " 1.+2.3 ", 1, 2, 3, " 1.+2.3 "},
        {"tab and negative", "\t-4.0.7", -4, 0, 7, "\t-4.0.7"},
        {"int32 limits", "2147483647.-2147483648.0", INT32_MAX, INT32_MIN, 0,
         "2147483647.-2147483648.0"},
        {"two pieces", "1.2", -1, -1, -1, "0.0.0"},
        {"four pieces", "1.2.3.4", -1, -1, -1, "0.0.0"},
        {"empty piece", "1..3", -1, -1, -1, "0.0.0"},
        {"letters", "a.b.c", -1, -1, -1, "0.0.0"},
        {"empty text", "", -1, -1, -1, "0.0.0"},
        {"overflow", "4294967296.0.0", -1, -1, -1, "0.0.0"},
        {"just past int32", "2147483648.0.0", -1, -1, -1, "0.0.0"},
        {"sign without digits", "+.1.2", -1, -1, -1, "0.0.0"},
        {"blank inside number", "1 0.1.2", -1, -1, -1, "0.0.0"},
        {"double sign", "--1.1.2", -1, -1, -1, "0.0.0"},
        {"trailing dot", "1.2.", -1, -1, -1, "0.0.0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Version v(c.text);
        EXPECT_EQ(v.max_version(), c.max);
        EXPECT_EQ(v.min_version(), c.min);
        EXPECT_EQ(v.pack_version(), c.pack);
        EXPECT_EQ(v.ToString(), c.expectedText);
    }
}

TEST(VersionTest, DefaultRecordIsUnparsed) {
    Version v;
    EXPECT_EQ(v.max_version(), -1);
    EXPECT_EQ(v.ToString(), "0.0.0");
}

// A setter compares first. Setting 2 over 2 leaves "01.2.3" alone, while a new number joins all
// three afresh, which loses the leading zero: "5.2.3".
TEST(VersionTest, ChangingANumberRebuildsTheText) {
    Version v("01.2.3");
    v.set_min_version(2);
    EXPECT_EQ(v.ToString(), "01.2.3") << "an equal value must not touch the text";
    v.set_max_version(5);
    EXPECT_EQ(v.ToString(), "5.2.3");
    v.set_pack_version(-1);
    EXPECT_EQ(v.ToString(), "5.2.-1");

    // The other two numbers are still -1 after the failed parse, so the rebuilt text shows them
    // instead of "0.0.0".
    Version unparsed("x");
    unparsed.set_pack_version(4);
    EXPECT_EQ(unparsed.ToString(), "-1.-1.4");
}

// The text is copied and not rebuilt from the numbers, otherwise "02.0.0" would become "2.0.0". An
// unparsed source overwrites the target as well; the old numbers are not kept.
TEST(VersionTest, FillDataCopiesNumbersAndExactText) {
    Version source("02.0.0");
    Version target("7.7.7");
    target.FillData(source);
    EXPECT_EQ(target.ToString(), "02.0.0");
    EXPECT_EQ(target.max_version(), 2);
    EXPECT_EQ(target.min_version(), 0);
    EXPECT_EQ(target.pack_version(), 0);
    EXPECT_FALSE(target.ContainAll(source));

    Version unparsed("bad");
    target.FillData(unparsed);
    EXPECT_EQ(target.ToString(), "0.0.0");
    EXPECT_EQ(target.max_version(), -1);
}

// Each pair is checked both ways, as the result must not depend on which version is newer. "x" and
// "" both hold -1 three times and so don't differ. "x" and "0.0.0" do, although both print as
// "0.0.0".
TEST(VersionTest, ContainAllIsTrueWhenAnyNumberDiffers) {
    struct Case {
        const char *a, *b;
        bool differs;
    };
    const Case cases[] = {
        {"01.2.3", "1.2.3", false}, {"1.2.3", "1.2.4", true}, {"1.2.3", "1.2.2", true},
        {"2.2.3", "1.2.3", true},   {"1.3.3", "1.2.3", true}, {"x", "", false},
        {"x", "0.0.0", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(Version(c.a).ContainAll(Version(c.b)), c.differs);
        EXPECT_EQ(Version(c.b).ContainAll(Version(c.a)), c.differs);
    }
}

// Pieces are counted from 0. A missing or invalid piece gives -1, which the result alone can't
// tell from a piece that really reads -1.
TEST(VersionTest, ReadVersionTakesOnePiece) {
    EXPECT_EQ(Version::ReadVersion("1.2.3", 2), 3);
    EXPECT_EQ(Version::ReadVersion("1.2.3", 5), -1);
    EXPECT_EQ(Version::ReadVersion("1.2.3", -1), -1);
    EXPECT_EQ(Version::ReadVersion("7", 0), 7);
    EXPECT_EQ(Version::ReadVersion("1.x.3", 1), -1);
    EXPECT_EQ(Version::ReadVersion("1.2.3.4.5", 4), 5) << "the piece count is not checked";
    EXPECT_EQ(Version::ReadVersion("", 0), -1);
    EXPECT_EQ(Version::ReadVersion("9999999999.1", 0), -1);
    EXPECT_EQ(Version::ReadVersion("1. 8 .3", 1), 8);
}

// The optional makes failure distinct from a real -1, as in the second piece here.
TEST(VersionTest, ReadVersionArrayGivesThreeNumbersOrNothing) {
    auto numbers = Version::ReadVersionArray("3.-1.+9");
    ASSERT_TRUE(numbers.has_value());
    EXPECT_EQ((*numbers)[0], 3);
    EXPECT_EQ((*numbers)[1], -1);
    EXPECT_EQ((*numbers)[2], 9);
    EXPECT_FALSE(Version::ReadVersionArray("").has_value());
    EXPECT_FALSE(Version::ReadVersionArray("1.2").has_value());
    EXPECT_FALSE(Version::ReadVersionArray("1.2.z").has_value());
}

// Compares the pointers as well, since a fresh but equal record on each call would pass the checks
// on text and numbers.
TEST(VersionTest, DefualtIsOneSharedRecordOfOneZeroZero) {
    const auto &a = Version::DEFUALT();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a.get(), Version::DEFUALT().get());
    EXPECT_EQ(a->ToString(), "1.0.0");
    EXPECT_EQ(a->max_version(), 1);
    EXPECT_EQ(a->min_version(), 0);
    EXPECT_EQ(a->pack_version(), 0);
}

} // namespace
} // namespace velmor
