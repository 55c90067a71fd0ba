/*
 * Writes a protocol object as an indented text tree in which each value stands beside the name of
 * its type. The object and array writers print a header with the element count and label their
 * entries, and dumpCell() picks the form by type and calls back into them for nested containers.
 * All of them append to one string and expect the indent and label of the current line to be there
 * already.
 */
#include "wire/TypedDump.h"

#include <charconv>

#include "net/client/data/ITArray.h"

namespace velmor::wire {
namespace {

using namespace client;

std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void dumpCell(std::string &out, const TDataWrapper &cell, int indent);

void dumpObject(std::string &out, const ITObject &obj, int indent) {
    out += "TOBJECT (" + std::to_string(obj.size()) + ")\n";
    for (const auto &[key, cell] : obj.entries()) {
        // An object holding "a" with the array ["x"] prints TOBJECT (1), then "a": TARRAY (1) two
        // spaces in, then [0] STRING "x" four spaces in.
        out += std::string(indent + 2, ' ') + quoted(key) + ": ";
        dumpCell(out, cell, indent + 2);
    }
}

void dumpArray(std::string &out, const ITArray &array, int indent) {
    out += "TARRAY (" + std::to_string(array.size()) + ")\n";
    int index = 0;
    for (const auto &cell : array.entries()) {
        out += std::string(indent + 2, ' ') + "[" + std::to_string(index++) + "] ";
        dumpCell(out, cell, indent + 2);
    }
}

void dumpCell(std::string &out, const TDataWrapper &cell, int indent) {
    const TValue &value = cell.getObject();
    // The type id must agree with the alternative stored in the value, or std::get throws.
    switch (cell.getTypeId()) {
    case TDataType::STRING:
        out += "STRING " + quoted(cell.ToString()) + "\n";
        return;
    case TDataType::BYTE_ARRAY: {
        const auto &bytes = std::get<std::vector<std::uint8_t>>(value);
        out += "BYTE_ARRAY (" + std::to_string(bytes.size()) + ")";
        static const char *DIGITS = "0123456789ABCDEF";
        for (auto b : bytes) {
            out += ' ';
            // High half first: 165 is printed as A5, from 165 >> 4 = 10 and 165 & 15 = 5.
            out += DIGITS[b >> 4];
            out += DIGITS[b & 15];
        }
        out += "\n";
        return;
    }
    case TDataType::TARRAY:
        dumpArray(out, *std::get<std::shared_ptr<ITArray>>(value), indent);
        return;
    case TDataType::TOBJECT:
        dumpObject(out, *std::get<std::shared_ptr<ITObject>>(value), indent);
        return;
    case TDataType::NULL_:
        out += "NULL\n";
        return;
    case TDataType::BOOL:
        out += std::string("BOOL ") + (std::get<bool>(value) ? "true" : "false") + "\n";
        return;
    default:
        out += toString(cell.getTypeId()) + " " + cell.ToString() + "\n";
    }
}

} // namespace

std::string typedDump(const ITObject &obj) {
    std::string out;
    dumpObject(out, obj, 0);
    return out;
}

} // namespace velmor::wire
