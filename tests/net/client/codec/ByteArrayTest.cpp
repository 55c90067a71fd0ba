/*
 * Checks the byte buffer that carries numbers, texts and raw bytes in wire form. Writes append at
 * the end while reads move a cursor of their own, which is why a test can write and then read back
 * without rewinding. Texts carry a two-byte length in front. Compressing and uncompressing replace
 * the whole content in place and set the cursor to 0, and failed reads or refused streams are
 * expected to throw.
 */
#include "net/client/codec/ByteArray.h"

#include <gtest/gtest.h>

#include "net/client/Hex.h"
#include "net/client/ZlibBomb.h"
#include "net/client/base/Errors.h"

namespace velmor::client {
namespace {

using test::hex;
using test::toHex;

TEST(ByteArrayTest, NumbersAreBigEndian) {
    ByteArray buf;
    buf.writeBool(true);
    buf.writeShort(-2);
    buf.writeUShort(0xABCD);
    buf.writeInt(0x01020304);
    buf.writeLong(-2);
    buf.writeFloat(1.0f);
    buf.writeDouble(1.0);
    EXPECT_EQ(toHex(buf.bytes()), "01 FF FE AB CD 01 02 03 04 FF FF FF FF FF FF FF FE 3F 80 00 00 "
                                  "3F F0 00 00 00 00 00 00");
    EXPECT_EQ(buf.position(), 0);
    EXPECT_TRUE(buf.readBool());
    EXPECT_EQ(buf.readShort(), -2);
    // The unsigned 0xABCD (43981) is read back as signed, so it comes out as 43981 - 65536 =
    // -21555.
    EXPECT_EQ(buf.readShort(), static_cast<std::int16_t>(0xABCD));
    EXPECT_EQ(buf.readInt(), 0x01020304);
    EXPECT_EQ(buf.readLong(), -2);
    EXPECT_EQ(buf.readFloat(), 1.0f);
    EXPECT_EQ(buf.readDouble(), 1.0);
    EXPECT_EQ(buf.bytesAvailable(), 0);
    // All 1 + 2 + 2 + 4 + 8 + 4 + 8 = 29 bytes are used up by now.
    EXPECT_THROW(buf.readByte(), OutOfRangeError);
}

TEST(ByteArrayTest, ReadBoolIsTrueOnlyForOne) {
    ByteArray buf(hex("01 02 00"));
    EXPECT_TRUE(buf.readBool());
    EXPECT_FALSE(buf.readBool());
    EXPECT_FALSE(buf.readBool());
}

// Writing and reading have different limits. The two-byte length can hold up to 65535, but reading
// gives up above 32767, the largest signed 16-bit value, so texts between the two can be sent and
// not read back by this class.
TEST(ByteArrayTest, TextLengthLimits) {
    struct Case {
        std::size_t length;
        bool writes;
        bool reads;
    };
    const Case cases[] = {{0, true, true},
                          {32767, true, true},
                          {32768, true, false},
                          {65535, true, false},
                          {65536, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        ByteArray buf;
        std::string text(c.length, 'x');
        if (!c.writes) {
            EXPECT_THROW(buf.writeString(text), OverflowError);
            continue;
        }
        buf.writeString(text);
        // The extra 2 are the bytes of the length prefix.
        EXPECT_EQ(buf.length(), static_cast<int>(c.length + 2));
        if (c.reads)
            EXPECT_EQ(buf.readString(), text);
        else
            EXPECT_THROW(buf.readString(), OutOfRangeError);
    }
}

// The prefix counts bytes, not characters: three letters, two of them taking two bytes, give 5.
TEST(ByteArrayTest, TextIsUtf8WithByteCount) {
    ByteArray buf;
    buf.writeString("\xC3\xA9t\xC3\xA9"); // "été"
    EXPECT_EQ(toHex(buf.bytes()), "00 05 C3 A9 74 C3 A9");
    EXPECT_EQ(buf.readString(), "\xC3\xA9t\xC3\xA9");
}

TEST(ByteArrayTest, ReadsPastTheEndFailWithoutMovingTheCursor) {
    ByteArray buf(hex("00 05 61 62"));
    // The prefix promises 5 bytes and only 2 follow.
    EXPECT_THROW(buf.readString(), OutOfRangeError);
    // Starts the readBytes checks from a known place, whatever the failed text read did to the
    // cursor.
    buf.setPosition(0);
    EXPECT_THROW(buf.readBytes(5), OutOfRangeError);
    EXPECT_THROW(buf.readBytes(-1), OutOfRangeError);
    // Gets all four bytes only if both refused reads left the cursor at 0.
    EXPECT_EQ(buf.readBytes(4), hex("00 05 61 62"));
}

TEST(ByteArrayTest, CompressRoundTripResetsTheCursor) {
    std::vector<std::uint8_t> content;
    // The pattern repeats every 13 bytes, so 5000 bytes must shrink well below the 1000 checked
    // later.
    for (int i = 0; i < 5000; ++i)
        content.push_back(static_cast<std::uint8_t>(i * 7 % 13));
    ByteArray buf(content);
    // A cursor away from 0 makes the reset visible; the same goes for position 3 before
    // uncompress, which must also take the content from its start and not from the cursor.
    buf.setPosition(17);
    buf.compress();
    EXPECT_EQ(buf.position(), 0);
    ASSERT_GE(buf.length(), 6);
    EXPECT_EQ(buf.bytes()[0], 0x78); // zlib header
    EXPECT_EQ(buf.bytes()[1], 0xDA); // best compression
    EXPECT_LT(buf.length(), 1000);
    buf.setPosition(3);
    buf.uncompress();
    EXPECT_EQ(buf.position(), 0);
    EXPECT_EQ(buf.bytes(), content);
}

TEST(ByteArrayTest, UncompressRejectsWhatIsNotAZlibStream) {
    ByteArray plain(hex("0B 00 00"));
    EXPECT_THROW(plain.uncompress(), DecodeError);
    ByteArray empty;
    EXPECT_THROW(empty.uncompress(), DecodeError);
    ByteArray whole(hex("0B 00 00"));
    whole.compress();
    auto truncated = whole.bytes();
    // Drops one byte of the checksum that ends a zlib stream. The data before it is complete, yet
    // the stream must be refused.
    truncated.pop_back();
    ByteArray cut(truncated);
    EXPECT_THROW(cut.uncompress(), DecodeError);
}

// The limit is inclusive: 10000 bytes pass a limit of 10000 and fail at 9999. An empty result fits
// even a limit of 0.
TEST(ByteArrayTest, UncompressStopsAtItsLimit) {
    struct Case {
        std::size_t inflated;
        std::size_t limit;
        bool fits;
    };
    const Case cases[] = {
        {10000, 10000, true}, {10000, 9999, false}, {10000, 64, false}, {0, 0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.inflated) + " bytes, limit " + std::to_string(c.limit));
        ByteArray buf(test::zlibOfZeros(c.inflated));
        if (c.fits) {
            buf.uncompress(c.limit);
            EXPECT_EQ(buf.bytes(), std::vector<std::uint8_t>(c.inflated, 0));
            continue;
        }
        auto before = buf.bytes();
        try {
            buf.uncompress(c.limit);
            ADD_FAILURE() << "inflated past the limit";
        } catch (const DecodeError &e) {
            EXPECT_EQ(std::string(e.what()), "The data inflates beyond the limit of " +
                                                 std::to_string(c.limit) + " byte(s)");
        }
        EXPECT_EQ(buf.bytes(), before); // a refused stream leaves the content as it was
    }
}

// Without an argument the limit is MAX_UNCOMPRESSED_SIZE, again inclusive, so a single byte more
// is refused.
TEST(ByteArrayTest, UncompressRefusesABombByDefault) {
    ByteArray atLimit(test::zlibOfZeros(ByteArray::MAX_UNCOMPRESSED_SIZE));
    atLimit.uncompress();
    EXPECT_EQ(atLimit.bytes().size(), ByteArray::MAX_UNCOMPRESSED_SIZE);
    ByteArray bomb(test::zlibOfZeros(ByteArray::MAX_UNCOMPRESSED_SIZE + 1));
    EXPECT_LT(bomb.length(), 1 << 20); // small on the wire
    EXPECT_THROW(bomb.uncompress(), DecodeError);
}

TEST(ByteArrayTest, WriteBytesWithOffsetChecksTheRange) {
    ByteArray buf;
    std::vector<std::uint8_t> data = {1, 2, 3, 4};
    buf.writeBytes(data, 1, 2);
    EXPECT_EQ(buf.bytes(), (std::vector<std::uint8_t>{2, 3}));
    // Offset 3 plus count 2 would end at 5, past the 4 bytes of the source.
    EXPECT_THROW(buf.writeBytes(data, 3, 2), OutOfRangeError);
}

} // namespace
} // namespace velmor::client
