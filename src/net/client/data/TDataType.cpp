/*
 * Names a type id through a table, falling back to its number.
 */
#include "net/client/data/TDataType.h"

namespace velmor::client {

std::string toString(TDataType type) {
    // The id is the position in this table, so the order must match the enum: 8 picks "STRING".
    static const char *const NAMES[] = {"NULL",   "BOOL",       "BYTE",   "SHORT",
                                        "INT",    "LONG",       "FLOAT",  "DOUBLE",
                                        "STRING", "BYTE_ARRAY", "TARRAY", "TOBJECT"};
    auto id = static_cast<std::uint8_t>(type);
    if (id <= TDATATYPE_MAX_ID)
        return NAMES[id];
    return std::to_string(id);
}

} // namespace velmor::client
