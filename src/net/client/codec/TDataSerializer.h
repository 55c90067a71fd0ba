#pragma once
// Binary and JSON forms of typed objects. Stateless; one shared instance from me().
//
// Nesting is limited to MAX_DEPTH levels in both directions: deeper input would exhaust the stack
// of the decoding thread (and of the destructors of the tree it built). Decoding a binary object
// is limited by a DecodeBudget (cells and bytes), the default one unless the caller gives its own.

#include <memory>
#include <string>

#include "net/client/codec/ByteArray.h"
#include "net/client/codec/DecodeBudget.h"
#include "net/client/data/ITArray.h"
#include "net/client/data/ITObject.h"
#include "net/client/data/TArray.h"
#include "net/client/data/TObject.h"

namespace velmor::client {

class TDataSerializer {
public:
    static constexpr int MAX_DEPTH = 512;

    static TDataSerializer &me();

    ByteArray object2Binary(const ITObject &obj) const;
    ByteArray array2Binary(const ITArray &array) const;
    std::shared_ptr<TObject> binary2Object(ByteArray &data) const;
    // budget says what the decoded object took, also when decoding failed.
    std::shared_ptr<TObject> binary2Object(ByteArray &data, DecodeBudget &budget) const;
    std::string object2json(const ITObject &obj) const;
    std::shared_ptr<TObject> json2object(const std::string &jsonStr) const;

    // Appends one cell (type byte and payload) to buffer.
    void encodeObject(ByteArray &buffer, TDataType typeId, const TValue &data, int depth = 0) const;

private:
    void encodeTObject(ByteArray &buffer, const ITObject &obj, int depth) const;
    void encodeTArray(ByteArray &buffer, const ITArray &array, int depth) const;
    std::shared_ptr<TObject> decodeTObject(ByteArray &buffer, int depth,
                                           DecodeBudget &budget) const;
    std::shared_ptr<TArray> decodeTArray(ByteArray &buffer, int depth, DecodeBudget &budget) const;
    void decodeObject(ByteArray &buffer, int depth, TDataWrapper &out, DecodeBudget &budget) const;
};

} // namespace velmor::client
