#pragma once
// One-byte type ids of typed cells; the ids are fixed by the wire format.

#include <cstdint>
#include <string>

namespace velmor::client {

// NULL is a macro in C++, so the empty type is spelled NULL_; its text form is still "NULL".
enum class TDataType : std::uint8_t {
    NULL_ = 0,
    BOOL = 1,
    BYTE = 2,
    SHORT = 3,
    INT = 4,
    LONG = 5,
    FLOAT = 6,
    DOUBLE = 7,
    STRING = 8,
    BYTE_ARRAY = 9,
    TARRAY = 10,
    TOBJECT = 11,
};

constexpr std::uint8_t TDATATYPE_MAX_ID = 11;

// The member name ("TOBJECT"), or the decimal number for an id outside 0 to 11.
std::string toString(TDataType type);
inline std::string typeIdText(std::uint8_t id) {
    return toString(static_cast<TDataType>(id));
}

} // namespace velmor::client
