/*
 * Pins the binary form of object trees to exact bytes and checks how bad input is refused. Trees
 * are built by hand, encoded and compared as hex text, and often decoded again, so a change on one
 * side of the codec shows up. Numbers are big-endian, and each value follows its type byte.
 * Failures are told apart by exception type or message text, so changing either breaks a test
 * here.
 */
#include "net/client/codec/TDataSerializer.h"

#include <gtest/gtest.h>

#include "net/client/Hex.h"
#include "net/client/base/Errors.h"

namespace velmor::client {
namespace {

using test::hex;
using test::toHex;

std::string encodeCell(const TDataWrapper &cell) {
    ByteArray buf;
    TDataSerializer::me().encodeObject(buf, cell.getTypeId(), cell.getObject());
    return toHex(buf.bytes());
}

// Turns the exception into its text. Input that decodes gives "no error", which equals no expected
// message, so a missing failure shows as a mismatch.
std::string decodeError(const std::string &bytes) {
    ByteArray buf(hex(bytes));
    try {
        TDataSerializer::me().binary2Object(buf);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "no error";
}

TEST(TDataSerializerTest, EmptyObjectIsThreeBytes) {
    auto obj = TObject::newInstance();
    ByteArray bin = obj->toBinary();
    EXPECT_EQ(toHex(bin.bytes()), "0B 00 00");
    EXPECT_EQ(TObject::newFromBinaryData(bin)->size(), 0);
}

TEST(TDataSerializerTest, ObjectExampleEncodesAndDecodes) {
    auto obj = TObject::newInstance();
    obj->putInt("b", 2);
    obj->putString("s", "hi");
    ByteArray bin = obj->toBinary();
    // After 0B come the count 00 02 and the entries: key length 00 01, key 62 (b), type 04 and the
    // INT 00 00 00 02; then key 73 (s), type 08, text length 00 02 and 68 69 (hi).
    EXPECT_EQ(toHex(bin.bytes()), "0B 00 02 00 01 62 04 00 00 00 02 00 01 73 08 00 02 68 69");
    auto back = TObject::newFromBinaryData(bin);
    EXPECT_EQ(back->getKeys(), (std::vector<std::string>{"b", "s"}));
    EXPECT_EQ(back->getInt("b"), 2);
    EXPECT_EQ(back->getString("s"), "hi");
    // Binary data gives a plain TObject, whose getByte is strict; the looser TObjectLite comes
    // from JSON.
    EXPECT_EQ(dynamic_cast<TObjectLite *>(back.get()), nullptr);
}

TEST(TDataSerializerTest, CellExamples) {
    auto list = TArray::newInstance();
    list->add({TDataType::INT, std::int32_t{7}});
    list->add({TDataType::STRING, std::string("x")});
    list->add(nullCell());
    // Array elements carry no keys, and the null cell is its type byte 00 alone.
    EXPECT_EQ(toHex(TDataSerializer::me().array2Binary(*list).bytes()),
              "0A 00 03 04 00 00 00 07 08 00 01 78 00");
    EXPECT_EQ(encodeCell(doubleCell(1.0)), "07 3F F0 00 00 00 00 00 00");
    EXPECT_EQ(encodeCell(longCell(-2)), "05 FF FF FF FF FF FF FF FE");
    // A STRING cell without a value is written as an empty text, so the difference between the two
    // is lost in the bytes.
    EXPECT_EQ(encodeCell({TDataType::STRING, std::monostate{}}), "08 00 00");
    EXPECT_EQ(encodeCell(bytesCell({1, 2})), "09 00 00 00 02 01 02");
    EXPECT_EQ(encodeCell(shortCell(-1)), "03 FF FF");
    EXPECT_EQ(encodeCell(floatCell(1.0f)), "06 3F 80 00 00");
    EXPECT_EQ(encodeCell(boolCell(true)), "01 01");
}

TEST(TDataSerializerTest, EveryTypeRoundTrips) {
    auto inner = TObject::newInstance();
    inner->putString("k", "v");
    auto list = TArray::newInstance();
    list->add({TDataType::TOBJECT, std::shared_ptr<ITObject>(inner)});
    list->add(boolCell(false));
    auto obj = TObject::newInstance();
    obj->put("n", nullCell());
    obj->put("t", boolCell(true));
    obj->putByte("y", 255);
    obj->put("h", shortCell(-32768));
    obj->putInt("i", INT32_MIN);
    obj->put("l", longCell(INT64_MAX));
    obj->put("f", floatCell(0.1f));
    obj->put("d", doubleCell(-2.5e300));
    obj->putString("s", "\xE4\xBD\xA0\xE5\xA5\xBD");
    obj->put("b", bytesCell({0, 255, 7}));
    obj->put("a", {TDataType::TARRAY, std::shared_ptr<ITArray>(list)});
    ByteArray bin = obj->toBinary();
    auto back = TObject::newFromBinaryData(bin);
    ByteArray again = back->toBinary();
    EXPECT_EQ(again.bytes(), bin.bytes());
    EXPECT_EQ(back->getKeys(), obj->getKeys());
    EXPECT_EQ(std::get<float>(back->get("f").getObject()), 0.1f);
    EXPECT_EQ(std::get<std::int64_t>(back->get("l").getObject()), INT64_MAX);
    EXPECT_EQ(back->getByte("y"), 255);
    auto backList = std::get<std::shared_ptr<ITArray>>(back->get("a").getObject());
    auto backInner = std::get<std::shared_ptr<ITObject>>(backList->get(0).getObject());
    EXPECT_EQ(backInner->getString("k"), "v");
}

TEST(TDataSerializerTest, DecodingErrorsCarryTheirMessages) {
    struct Case {
        const char *bytes;
        const char *message;
    };
    // Counts and sizes are read as signed: FF FF is -1, 80 00 is -32768 and FF FF FF FE is -2.
    // Type ids are unsigned, so FF is reported as 255.
    const Case cases[] = {
        {"", "Can't decode an Object. Byte data is insufficient. Size: 0 byte(s)"},
        {"0B 00", "Can't decode an Object. Byte data is insufficient. Size: 2 byte(s)"},
        {"0A 00 00", "Invalid DataType. Expected: TOBJECT, found: 10"},
        {"0B FF FF", "Can't decode Object. Size is negative: -1"},
        {"0B 00 01 00 01 61 0C", "Unknow DataType ID: 12"},
        {"0B 00 01 00 01 61 FF", "Unknow DataType ID: 255"},
        {"0B 00 01 00 01 61 09 FF FF FF FE", "Array negative size: -2"},
        {"0B 00 01 00 01 61 0A 80 00", "Can't decode Array. Size is negative: -32768"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(decodeError(c.bytes), c.message);
    }
}

TEST(TDataSerializerTest, TruncatedInputIsABufferError) {
    // The data ends, in turn, before a type byte, before the second of two entries, inside a key
    // of declared length 5, and inside a byte array that declares 256 bytes but has one.
    const char *cases[] = {"0B 00 01 00 01 61", "0B 00 02 00 01 61 00", "0B 00 01 00 05 61",
                           "0B 00 01 00 01 61 09 00 00 01 00 01"};
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        ByteArray buf(hex(c));
        EXPECT_THROW(TDataSerializer::me().binary2Object(buf), OutOfRangeError);
    }
}

TEST(TDataSerializerTest, RepeatedKeyKeepsFirstPlaceAndLastValue) {
    ByteArray buf(hex("0B 00 03 00 01 61 04 00 00 00 01 00 01 62 00 00 01 61 04 00 00 00 02 EE"));
    // Three entries are declared: a = 1, b = null and a = 2. The trailing EE lies past the last of
    // them and does not fail the decode.
    auto obj = TDataSerializer::me().binary2Object(buf);
    EXPECT_EQ(obj->getKeys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(obj->getInt("a"), 2);
}

TEST(TDataSerializerTest, KeysThatLookAlikeStayApartInSmallAndLargeObjects) {
    // Same length and the same first, middle and last byte: only a full comparison tells them
    // apart. Each size is decoded with the look-alikes repeated, below and past the point where
    // an object starts indexing its keys.
    for (int filler : {0, 40}) {
        SCOPED_TRACE(filler);
        std::vector<std::string> keys = {"axyb", "azyb", "a_yb"};
        for (int i = 0; i < filler; ++i)
            keys.push_back("k" + std::to_string(i));
        ByteArray buf;
        buf.writeByte(11);
        // The count covers entries and not distinct keys, so the two repeats written below are
        // included.
        buf.writeShort(static_cast<std::int16_t>(keys.size() + 2));
        for (std::size_t i = 0; i < keys.size(); ++i) {
            buf.writeString(keys[i]);
            buf.writeByte(4);
            buf.writeInt(static_cast<std::int32_t>(i));
        }
        for (const char *again : {"azyb", "a_yb"}) {
            buf.writeString(again);
            buf.writeByte(4);
            buf.writeInt(100);
        }
        auto obj = TDataSerializer::me().binary2Object(buf);
        EXPECT_EQ(obj->getKeys(), keys);
        EXPECT_EQ(obj->getInt("axyb"), 0);
        EXPECT_EQ(obj->getInt("azyb"), 100);
        EXPECT_EQ(obj->getInt("a_yb"), 100);
        EXPECT_FALSE(obj->containsKey("awyb"));
        EXPECT_FALSE(obj->containsKey("axy"));
        // Three keys come before the fillers, so k39 is at index 39 + 3 = 42 and holds that
        // number.
        EXPECT_TRUE(filler == 0 || obj->getInt("k39") == 42);
    }
}

TEST(TDataSerializerTest, EncodingRefusesCellsItCannotWrite) {
    auto obj = TObject::newInstance();
    // Unlike a STRING without a value, an empty TOBJECT cell has nothing it can be written as.
    obj->put("o", {TDataType::TOBJECT, std::monostate{}});
    EXPECT_THROW(obj->toBinary(), TypeError);
    auto mismatch = TObject::newInstance();
    mismatch->put("b", {TDataType::BYTE, std::int32_t{3}});
    EXPECT_THROW(mismatch->toBinary(), TypeError);
    auto unknown = TObject::newInstance();
    unknown->put("u", {static_cast<TDataType>(12), std::monostate{}});
    try {
        unknown->toBinary();
        FAIL() << "no error";
    } catch (const DecodeError &e) {
        EXPECT_STREQ(e.what(), "Unrecognized type in Object serialization: 12");
    }
}

TEST(TDataSerializerTest, TextsBetween32768And65535BytesEncodeButDoNotDecode) {
    auto obj = TObject::newInstance();
    obj->putString("s", std::string(40000, 'a'));
    // 40000 fits an unsigned sixteen-bit length but is -25536 when those bits are read as signed,
    // so the encoder accepts a text that the decoder then rejects.
    ByteArray bin = obj->toBinary();
    EXPECT_THROW(TObject::newFromBinaryData(bin), OutOfRangeError);
    // One byte more than the 65535 that sixteen bits can hold.
    obj->putString("s", std::string(65536, 'a'));
    EXPECT_THROW(obj->toBinary(), OverflowError);
}

TEST(TDataSerializerTest, TooManyKeysDoNotEncode) {
    auto obj = TObject::newInstance();
    // The highest signed sixteen-bit count is 32767, so this is one key too many.
    for (int i = 0; i < 32768; ++i)
        obj->put(std::to_string(i), nullCell());
    EXPECT_THROW(obj->toBinary(), OverflowError);
}

TEST(TDataSerializerTest, DeepNestingIsRefusedNotACrash) {
    std::vector<std::uint8_t> bytes;
    // Each round opens an object with one entry under an empty key, and the next round supplies
    // its value. The final 0 is a null cell for the innermost entry, so the data is complete and
    // depth is the reason for refusing it.
    for (int i = 0; i < 100000; ++i) {
        for (auto b : hex("0B 00 01 00 00"))
            bytes.push_back(b);
    }
    bytes.push_back(0);
    ByteArray buf(bytes);
    try {
        TDataSerializer::me().binary2Object(buf);
        FAIL() << "no error";
    } catch (const DecodeError &e) {
        EXPECT_NE(std::string(e.what()).find("Nesting is deeper than"), std::string::npos);
    }
    // An object that contains itself cannot be encoded either.
    auto loop = TObject::newInstance();
    loop->putTObject("self", loop);
    // The cycle would make encoding recurse without end if depth were not bounded.
    EXPECT_THROW(loop->toBinary(), DecodeError);
    EXPECT_THROW(loop->toJson(), DecodeError);
    loop->putInt("self", 0); // break the cycle so the test does not leak
}

} // namespace
} // namespace velmor::client
