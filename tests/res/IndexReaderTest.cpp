#include "res/IndexReader.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace velmor {
namespace {

TEST(IndexReaderTest, ReadsBigEndianNumbersAndCountedTexts) {
    const std::vector<uint8_t> bytes = {0x00, 0x00, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x02,
                                        'h',  'i',  0x00, 0x00, 0x00, 0x03, 0xE2, 0x82, 0xAC};
    IndexReader r(bytes.data(), bytes.size());
    EXPECT_EQ(r.readInt(), 258);
    EXPECT_EQ(r.readInt(), -2);
    EXPECT_EQ(r.readString(), "hi");
    EXPECT_EQ(r.readString(), "") << "a count of 0 is the empty text";
    EXPECT_EQ(r.readString(), "\xE2\x82\xAC");
    EXPECT_EQ(r.position(), bytes.size());
    EXPECT_THROW(r.readShort(), std::out_of_range);
}

TEST(IndexReaderTest, RejectsShortReadsAndNegativeCounts) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"int cut short", {0x00, 0x00, 0x01}},
        {"count cut short", {0x00}},
        {"text cut short", {0x00, 0x03, 'a', 'b'}},
        {"count 32768 reads negative", {0x80, 0x00}},
        {"count 65535 reads negative", {0xFF, 0xFF, 'x'}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        IndexReader r(c.bytes.data(), c.bytes.size());
        if (c.bytes.size() == 3 && c.bytes[0] == 0)
            EXPECT_THROW(r.readInt(), std::out_of_range);
        else
            EXPECT_THROW(r.readString(), std::out_of_range);
    }
}

TEST(IndexReaderTest, LongestReadableTextIs32767Bytes) {
    std::vector<uint8_t> bytes = {0x7F, 0xFF};
    bytes.resize(2 + 32767, 'z');
    IndexReader r(bytes.data(), bytes.size());
    EXPECT_EQ(r.readString().size(), 32767u);
}

} // namespace
} // namespace velmor
