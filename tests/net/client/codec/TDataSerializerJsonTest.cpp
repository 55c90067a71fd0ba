/*
 * Checks the way between JSON text and the tree of typed cells. Reading picks a cell type from how
 * a value is written, while writing puts down the bare value without its type, so a round trip can
 * change types: a double 1.0 returns as an int and a byte array as a list. Bad input must end in a
 * DecodeError, whose text the tests compare. One test enters through the binary form instead, to
 * bring in texts that are not valid UTF-8.
 */
#include "net/client/codec/TDataSerializer.h"

#include <gtest/gtest.h>

#include "net/client/base/Errors.h"

namespace velmor::client {
namespace {

// Gives the message of the DecodeError, or "no error" if the text was accepted, so that a failed
// expectation shows which it was. Exceptions of other types pass through and fail the test.
std::string jsonError(const std::string &text) {
    try {
        TObject::newFromJson(text);
    } catch (const DecodeError &e) {
        return e.what();
    }
    return "no error";
}

// A whole number becomes INT if it fits 32 bits, else LONG if it fits 64, else DOUBLE: 2147483647
// is INT, 2147483648 is LONG. A point or an exponent makes it DOUBLE even when the value is whole,
// as in 1.0 and 1e5.
TEST(JsonTest, NumbersReadByTheirForm) {
    struct Case {
        const char *json;
        TDataType type;
    };
    const Case cases[] = {
        {R"({"v":1})", TDataType::INT},
        {R"({"v":-2147483648})", TDataType::INT},
        {R"({"v":2147483647})", TDataType::INT},
        {R"({"v":2147483648})", TDataType::LONG},
        {R"({"v":4294967296})", TDataType::LONG},
        {R"({"v":-2147483649})", TDataType::LONG},
        {R"({"v":9223372036854775807})", TDataType::LONG},
        {R"({"v":18446744073709551615})", TDataType::DOUBLE},
        {R"({"v":2.5})", TDataType::DOUBLE},
        {R"({"v":1.0})", TDataType::DOUBLE},
        {R"({"v":1e5})", TDataType::DOUBLE},
        {R"({"v":true})", TDataType::BOOL},
        {R"({"v":"t"})", TDataType::STRING},
        {R"({"v":{}})", TDataType::TOBJECT},
        {R"({"v":[]})", TDataType::TARRAY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        auto obj = TObject::newFromJson(c.json);
        EXPECT_EQ(obj->get("v").getTypeId(), c.type);
    }
    // 4294967296 is 2^32, whose low 32 bits are zero, so a value cut to an int on the way would
    // show up as 0.
    EXPECT_EQ(
        std::get<std::int64_t>(TObject::newFromJson(R"({"v":4294967296})")->get("v").getObject()),
        4294967296LL);
    EXPECT_EQ(std::get<double>(TObject::newFromJson(R"({"v":1e5})")->get("v").getObject()), 1e5);
}

// The length is checked before the syntax: "{" is reported as too short, while "12" is long enough
// and fails for its top level. A null is valid JSON but has no cell type here, neither as a member
// nor inside a list.
TEST(JsonTest, DecodingErrors) {
    struct Case {
        const char *json;
        const char *message; // a prefix of the expected message
    };
    const Case cases[] = {
        {"", "Can't decode Object. JSON String is too short. Len: 0"},
        {"{", "Can't decode Object. JSON String is too short. Len: 1"},
        {R"({"a":null})", "Unknown DataType! null"},
        {R"({"a":[1,null]})", "Unknown DataType! null"},
        {"[1,2]", "Can't decode Object. The JSON top level is not an object"},
        {"12", "Can't decode Object. The JSON top level is not an object"},
        {"null", "Can't decode Object. The JSON top level is not an object"},
        {R"("text")", "Can't decode Object. The JSON top level is not an object"},
        {R"({"a":1)", "Can't decode Object. Invalid JSON"},
        {R"({"a":1} x)", "Can't decode Object. Invalid JSON"},
        {"not json", "Can't decode Object. Invalid JSON"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        // rfind with position 0 matches only at the start, so details after the expected prefix
        // are free to vary.
        EXPECT_EQ(jsonError(c.json).rfind(c.message, 0), 0u) << jsonError(c.json);
    }
}

// Follows the tree down through an object, a list and an object in that list, since nested
// containers must be of the Lite kind as well as the root. An empty object must come back as an
// object of size 0.
TEST(JsonTest, DecodedTreeIsLite) {
    auto obj = TObject::newFromJson(R"({"o":{"x":[{"y":1}]},"e":{}})");
    EXPECT_NE(dynamic_cast<TObjectLite *>(obj.get()), nullptr);
    auto o = obj->getTObject("o");
    EXPECT_NE(dynamic_cast<TObjectLite *>(o.get()), nullptr);
    auto list = std::get<std::shared_ptr<ITArray>>(o->get("x").getObject());
    EXPECT_NE(dynamic_cast<TArrayLite *>(list.get()), nullptr);
    auto y = std::get<std::shared_ptr<ITObject>>(list->get(0).getObject());
    EXPECT_EQ(y->getInt("y"), 1);
    EXPECT_EQ(obj->getTObject("e")->size(), 0);
}

// Cells come out in the order they were put. The float 0.1f must be written as 0.1 and not with
// the digits it gains when widened to double. The long is -(2^53 + 1), which a double can't hold,
// so a detour through double would change its last digit. Bytes are unsigned: 200 and 255, not
// negative numbers.
TEST(JsonTest, WritingUsesShortestNumbersAndBareValues) {
    auto obj = TObject::newInstance();
    obj->put("d", doubleCell(1.0));
    obj->put("f", floatCell(0.1f));
    obj->put("g", doubleCell(0.1));
    obj->put("l", longCell(-9007199254740993LL));
    obj->putByte("y", 200);
    obj->put("h", shortCell(-5));
    obj->put("t", boolCell(false));
    obj->put("n", nullCell());
    obj->putString("s", "a\"b\n");
    obj->put("b", bytesCell({0, 255}));
    EXPECT_EQ(obj->toJson(), R"({"d":1,"f":0.1,"g":0.1,"l":-9007199254740993,"y":200,"h":-5,)"
                             R"("t":false,"n":null,"s":"a\"b\n","b":[0,255]})");
}

// 1.0 is written as 1, and 1 without a point is read as INT.
TEST(JsonTest, DoubleOneComesBackAsInt) {
    auto obj = TObject::newInstance();
    obj->put("v", doubleCell(1.0));
    auto back = TObject::newFromJson(obj->toJson());
    EXPECT_EQ(back->get("v").getTypeId(), TDataType::INT);
    EXPECT_EQ(back->getInt("v"), 1);
}

TEST(JsonTest, ByteArrayComesBackAsListOfInts) {
    auto obj = TObject::newInstance();
    obj->put("b", bytesCell({1, 200}));
    auto back = TObject::newFromJson(obj->toJson());
    ASSERT_EQ(back->get("b").getTypeId(), TDataType::TARRAY);
    auto list = std::get<std::shared_ptr<ITArray>>(back->get("b").getObject());
    ASSERT_EQ(list->size(), 2);
    EXPECT_EQ(list->get(1).getTypeId(), TDataType::INT);
    // 200 would turn into -56 if the byte were taken as signed.
    EXPECT_EQ(std::get<std::int32_t>(list->get(1).getObject()), 200);
}

TEST(JsonTest, TextsSurviveEscapesAndUnicode) {
    auto obj = TObject::newFromJson(R"({"s":"\u00e9\"\\\u4f60","\n":"k"})");
    EXPECT_EQ(obj->getString("s"), "\xC3\xA9\"\\\xE4\xBD\xA0");
    EXPECT_EQ(obj->getString("\n"), "k");
    auto again = TObject::newFromJson(obj->toJson());
    EXPECT_EQ(again->getString("s"), obj->getString("s"));
}

TEST(JsonTest, RepeatedJsonKeyKeepsTheLastValue) {
    auto obj = TObject::newFromJson(R"({"a":1,"b":2,"a":3})");
    // Three members with one key used twice leave two entries.
    EXPECT_EQ(obj->size(), 2);
    EXPECT_EQ(obj->getInt("a"), 3);
}

// JSON has no way to write infinity. The null put in its place can't be read back by newFromJson,
// which refuses nulls.
TEST(JsonTest, NonFiniteNumbersAreWrittenAsNull) {
    auto obj = TObject::newInstance();
    obj->put("x", doubleCell(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(obj->toJson(), R"({"x":null})");
}

// Both texts are well formed, so depth alone can be the reason to refuse them. At 100000 levels, a
// reader that recursed without a limit could run out of stack. Lists have to count towards the
// depth just as objects do.
TEST(JsonTest, DeepNestingIsRefused) {
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += R"({"a":)";
    deep += "1";
    for (int i = 0; i < 100000; ++i)
        deep += "}";
    EXPECT_NE(jsonError(deep).find("Nesting is deeper than"), std::string::npos);
    std::string deepArrays = R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_NE(jsonError(deepArrays).find("Nesting is deeper than"), std::string::npos);
}

} // namespace
} // namespace velmor::client

namespace velmor::client {
namespace {

TEST(JsonTest, TextsAreEscapedWhereverTheSpecialCharacterStands) {
    const std::string longPlain(10000, 'x'); // longer than the writer's first block
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},      {"", R"("")"},
        {"\"lead", R"("\"lead")"},    {"mid\\dle", R"("mid\\dle")"},
        {"end\n", R"("end\n")"},      {"\r\b\f\x1f/", R"("\r\b\f\u001f/")"},
        {"\xc3\xa9", "\"\xc3\xa9\""}, {longPlain + "\"", "\"" + longPlain + "\\\"\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.written.substr(0, 20));
        auto obj = TObject::newInstance();
        obj->putString("k", c.text);
        // The smallest int is spelled as a difference because 2147483648 doesn't fit an int before
        // the minus is applied. Standing after the text, it also shows that writing goes on
        // correctly behind the closing quote.
        obj->putInt("n", -2147483647 - 1);
        std::string json = obj->toJson();
        EXPECT_EQ(json, R"({"k":)" + c.written + R"(,"n":-2147483648})");
        EXPECT_EQ(TObject::newFromJson(json)->getString("k"), c.text);
    }
}

TEST(JsonTest, ControlCharactersAreEscapedAndEmbeddedNulIsNotTheEnd) {
    auto obj = TObject::newInstance();
    // The explicit length of 6 keeps the NUL and the "c" behind it; built from the literal alone,
    // the string would end at "b".
    obj->putString("s", std::string("a\x01\tb\0c", 6));
    std::string json = obj->toJson();
    EXPECT_EQ(json, R"({"s":"a\u0001\tb\u0000c"})");
    EXPECT_EQ(TObject::newFromJson(json)->getString("s"), std::string("a\x01\tb\0c", 6));
    // The 7 characters before the NUL are a valid object, so a parser that stopped at the NUL
    // would accept the text. All 15 characters must be looked at.
    EXPECT_EQ(jsonError(std::string("{\"a\":1}\0garbage", 15))
                  .rfind("Can't decode Object. Invalid JSON", 0),
              0u);
}

TEST(JsonTest, TextsThatAreNotUtf8GiveValidJsonWithReplacementCharacters) {
    // Binary STRING cells come from the wire as any bytes; the JSON view scripts read must be
    // valid UTF-8 whatever they hold. Valid sequences pass unchanged.
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        const char *name;
        std::string text;
        std::string shown; // the text as the JSON view gives it
    };
    // Each byte that belongs to no valid sequence is replaced on its own: E4 B8 followed by "x"
    // gives two replacements and keeps the "x", and the surrogate's three bytes give three. The
    // literal with 80 is split because "\x80b" would be read as a single hex escape.
    const Case cases[] = {
        {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x82\xA1",
         "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x82\xA1"},
        {"a lone continuation byte",
         "a\x80"
         "b",
         "a" + replacement + "b"},
        {"a lead byte at the end", "ab\xE4", "ab" + replacement},
        {"a sequence cut short", "\xE4\xB8x", replacement + replacement + "x"},
        {"an overlong form", "\xC0\xAF", replacement + replacement},
        {"a surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80",
         replacement + replacement + replacement + replacement},
        {"a byte never in UTF-8", "\xFF\"", replacement + "\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The message is put together byte by byte so that the text takes the binary way in, with
        // its bytes unchecked.
        ByteArray wire;
        wire.writeByte(0x0B);
        wire.writeShort(1);
        wire.writeString("s");
        wire.writeByte(0x08);
        wire.writeString(c.text);
        auto obj = TObject::newFromBinaryData(wire);
        // The cell must still hold the original bytes here, which places the replacement in toJson
        // and not in the binary reader.
        ASSERT_EQ(obj->getString("s"), c.text) << "the cell keeps the bytes it was sent";
        std::string json = obj->toJson();
        EXPECT_EQ(TObject::newFromJson(json)->getString("s"), c.shown) << json;
    }
}

} // namespace
} // namespace velmor::client
