// Any byte string either decodes to an object or fails with the framework's error; a decoded
// object must encode again and decode to the same bytes.

#include <cstdint>
#include <cstdlib>
#include <exception>

#include "net/client/codec/ByteArray.h"
#include "net/client/codec/TDataSerializer.h"

using namespace velmor::client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    ByteArray input(data, size);
    std::shared_ptr<TObject> obj;
    try {
        obj = TDataSerializer::me().binary2Object(input);
    } catch (const std::exception &) {
        return 0;
    }
    ByteArray encoded = obj->toBinary();
    ByteArray again = TObject::newFromBinaryData(encoded)->toBinary();
    if (again.bytes() != encoded.bytes())
        std::abort();
    try {
        obj->toJson();
    } catch (const std::exception &) {
    }
    return 0;
}
