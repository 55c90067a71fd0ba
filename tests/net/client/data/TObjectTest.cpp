/*
 * Checks the rules TObject keeps for its entries: keys stay in the order they were first put,
 * typed reads do not convert, and nested objects are shared by reference. Objects are built mainly
 * through the put methods; the looser byte reads are tested on objects parsed from JSON. The
 * closing tests cover range checks in TArray and the text forms of types and cells.
 */
#include "net/client/data/TObject.h"

#include <gtest/gtest.h>

#include "net/client/base/Errors.h"
#include "net/client/data/TArray.h"

namespace velmor::client {
namespace {

TEST(TObjectTest, RePutKeepsFirstPlaceWithLastValue) {
    auto obj = TObject::newInstance();
    obj->putInt("b", 1);
    obj->putString("a", "x");
    obj->putInt("b", 2);
    EXPECT_EQ(obj->getKeys(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(obj->getInt("b"), 2);
    EXPECT_EQ(obj->size(), 2);
}

TEST(TObjectTest, OrderAndLookupHoldPastTheIndexThreshold) {
    auto obj = TObject::newInstance();
    const int count = static_cast<int>(TObject::INDEX_THRESHOLD) * 3;
    // Counting down makes the order of insertion differ from sorted order, so a lookup index that
    // leaked its own order into getKeys would show.
    for (int i = count - 1; i >= 0; --i)
        obj->putInt("k" + std::to_string(i), i);
    obj->putInt("k5", 500);
    auto keys = obj->getKeys();
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(keys.front(), "k" + std::to_string(count - 1));
    EXPECT_EQ(keys.back(), "k0");
    EXPECT_EQ(obj->getInt("k5"), 500);
    EXPECT_EQ(obj->getInt("k0"), 0);
    EXPECT_FALSE(obj->containsKey("k" + std::to_string(count)));
}

TEST(TObjectTest, AbsentKeysReadAsEmptyValuesButGetFails) {
    auto obj = TObject::newInstance();
    // A 0 from getInt can mean an absent key or a stored 0; containsKey or get tells them apart.
    EXPECT_EQ(obj->getInt("none"), 0);
    EXPECT_EQ(obj->getByte("none"), 0);
    EXPECT_FALSE(obj->getString("none").has_value());
    EXPECT_EQ(obj->getTObject("none"), nullptr);
    EXPECT_THROW(obj->get("none"), KeyNotFoundError);
}

TEST(TObjectTest, NullCellIsPresentButNull) {
    auto obj = TObject::newInstance();
    obj->put("n", nullCell());
    EXPECT_TRUE(obj->containsKey("n"));
    EXPECT_TRUE(obj->isNull("n"));
    // isNull is true for an absent key as well, so containsKey is needed to tell it from a null
    // cell.
    EXPECT_TRUE(obj->isNull("absent"));
    EXPECT_FALSE(obj->containsKey("absent"));
    obj->putInt("i", 0);
    EXPECT_FALSE(obj->isNull("i"));
    // Empty cells give no text and no object rather than a type error.
    obj->put("s", {TDataType::STRING, std::monostate{}});
    EXPECT_FALSE(obj->getString("s").has_value());
    EXPECT_EQ(obj->getTObject("n"), nullptr);
}

TEST(TObjectTest, TypedReadsConvertNothing) {
    auto obj = TObject::newInstance();
    obj->putByte("byte", 200);
    obj->putInt("int", 7);
    obj->put("long", longCell(7));
    obj->putString("text", "7");
    obj->put("null", nullCell());
    EXPECT_EQ(obj->getByte("byte"), 200);
    EXPECT_THROW(obj->getInt("byte"), TypeError);
    EXPECT_THROW(obj->getByte("int"), TypeError);
    EXPECT_THROW(obj->getInt("long"), TypeError);
    // A null cell is a type error here, although an absent key gives 0.
    EXPECT_THROW(obj->getInt("null"), TypeError);
    EXPECT_THROW(obj->getString("int"), TypeError);
    EXPECT_THROW(obj->getTObject("text"), TypeError);
}

TEST(TObjectTest, LiteGetByteMapsNegativeJsonNumbers) {
    struct Case {
        const char *json;
        int expected; // -1: overflow, -2: type error
    };
    // -1 reads as 255 and -256 as 0, each 256 higher, while -257 and 300 lie outside and overflow.
    // A fraction or a text is a type error, even the text "1", and an absent key gives 0.
    const Case cases[] = {{R"({"a":-1})", 255},  {R"({"a":-256})", 0}, {R"({"a":0})", 0},
                          {R"({"a":255})", 255}, {R"({"a":300})", -1}, {R"({"a":-257})", -1},
                          {R"({"a":1.5})", -2},  {R"({"a":"1"})", -2}, {R"({"b":1})", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        auto obj = TObject::newFromJson(c.json);
        // The mapping of negative numbers belongs to TObjectLite, so the cases below mean nothing
        // on a plain TObject.
        ASSERT_NE(dynamic_cast<TObjectLite *>(obj.get()), nullptr);
        if (c.expected == -1) {
            EXPECT_THROW(obj->getByte("a"), OverflowError);
        } else if (c.expected == -2) {
            EXPECT_THROW(obj->getByte("a"), TypeError);
        } else {
            EXPECT_EQ(obj->getByte("a"), c.expected);
        }
    }
}

TEST(TObjectTest, NestedObjectsAreSharedReferences) {
    auto child = TObject::newInstance();
    auto first = TObject::newInstance();
    auto second = TObject::newInstance();
    first->putTObject("c", child);
    second->putTObject("c", child);
    // Changed after both puts, so the new key can be seen through the parents only if they hold
    // the child itself and not a copy.
    child->putInt("late", 9);
    EXPECT_EQ(first->getTObject("c")->getInt("late"), 9);
    EXPECT_EQ(second->getTObject("c")->getInt("late"), 9);
    EXPECT_EQ(first->toJson(), R"({"c":{"late":9}})");
}

TEST(TArrayTest, GetChecksTheRange) {
    auto array = TArray::newInstance();
    array->add({TDataType::INT, std::int32_t{4}});
    array->add(nullCell());
    EXPECT_EQ(array->size(), 2);
    EXPECT_EQ(std::get<std::int32_t>(array->get(0).getObject()), 4);
    EXPECT_EQ(array->get(1).getTypeId(), TDataType::NULL_);
    EXPECT_THROW(array->get(2), OutOfRangeError);
    EXPECT_THROW(array->get(-1), OutOfRangeError);
}

TEST(TDataTypeTest, TextFormIsTheNameOrTheNumber) {
    EXPECT_EQ(toString(TDataType::TOBJECT), "TOBJECT");
    EXPECT_EQ(toString(TDataType::NULL_), "NULL");
    EXPECT_EQ(toString(TDataType::BYTE_ARRAY), "BYTE_ARRAY");
    EXPECT_EQ(typeIdText(12), "12");
    EXPECT_EQ(typeIdText(255), "255");
}

TEST(TDataWrapperTest, ToStringGivesTheValuesOwnText) {
    EXPECT_EQ(TDataWrapper(TDataType::INT, std::int32_t{-3}).ToString(), "-3");
    // A byte is shown as a number and not as the character with that code.
    EXPECT_EQ(TDataWrapper(TDataType::BYTE, std::uint8_t{200}).ToString(), "200");
    EXPECT_EQ(doubleCell(0.1).ToString(), "0.1");
    EXPECT_EQ(boolCell(true).ToString(), "True");
    EXPECT_EQ(TDataWrapper(TDataType::STRING, std::string("hi")).ToString(), "hi");
}

} // namespace
} // namespace velmor::client
