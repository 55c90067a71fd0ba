#pragma once
// One typed cell: a value and the type id it is to be read as. Cells are immutable once built.
// Nested lists and objects are held by shared reference, so one object may sit in several parents.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "net/client/data/CellText.h"
#include "net/client/data/TDataType.h"

namespace velmor::client {

class ITObject;
class ITArray;

// std::monostate is "no value": a NULL cell, or an absent text/object/list/byte sequence.
using TValue = std::variant<std::monostate, bool, std::uint8_t, std::int16_t, std::int32_t,
                            std::int64_t, float, double, CellText, std::vector<std::uint8_t>,
                            std::shared_ptr<ITArray>, std::shared_ptr<ITObject>>;

class TDataWrapper {
public:
    TDataWrapper() = default;
    TDataWrapper(TDataType tp, TValue data) : _data(std::move(data)), _typeId(tp) {}
    // Builds the value in place, for decoders that would otherwise build and move a temporary.
    template <typename T, typename... Args>
    TDataWrapper(TDataType tp, std::in_place_type_t<T> kind, Args &&...args)
        : _data(kind, std::forward<Args>(args)...), _typeId(tp) {}

    // Decoders fill a default cell in place instead of building and moving a temporary.
    template <typename T, typename... Args> void emplace(TDataType tp, Args &&...args) {
        _typeId = tp;
        _data.template emplace<T>(std::forward<Args>(args)...);
    }

    TDataType getTypeId() const { return _typeId; }
    const TValue &getObject() const { return _data; }
    bool hasValue() const { return !std::holds_alternative<std::monostate>(_data); }
    // Whether destroying the cell has anything to do: a number, an inline text or a text of an
    // arena holds nothing to give back.
    bool holdsResources() const {
        if (const auto *text = std::get_if<CellText>(&_data))
            return text->ownsHeapBytes();
        return _data.index() >= RESOURCE_KINDS;
    }

    // The value's own text form: numbers in decimal, texts as they are, "True"/"False",
    // nested values in their JSON view, "" for no value.
    std::string ToString() const;

private:
    // Alternatives from the byte sequence on (byte sequences, lists, objects) own memory.
    static constexpr std::size_t RESOURCE_KINDS = 9;
    static_assert(std::is_same_v<std::variant_alternative_t<RESOURCE_KINDS, TValue>,
                                 std::vector<std::uint8_t>>);

    TValue _data;
    TDataType _typeId = TDataType::NULL_;
};

// Short constructors for the kinds that have no typed putter.
inline TDataWrapper boolCell(bool v) {
    return {TDataType::BOOL, v};
}
inline TDataWrapper shortCell(std::int16_t v) {
    return {TDataType::SHORT, v};
}
inline TDataWrapper longCell(std::int64_t v) {
    return {TDataType::LONG, v};
}
inline TDataWrapper floatCell(float v) {
    return {TDataType::FLOAT, v};
}
inline TDataWrapper doubleCell(double v) {
    return {TDataType::DOUBLE, v};
}
inline TDataWrapper bytesCell(std::vector<std::uint8_t> v) {
    return {TDataType::BYTE_ARRAY, std::move(v)};
}
inline TDataWrapper nullCell() {
    return {TDataType::NULL_, std::monostate{}};
}

} // namespace velmor::client
