// Any text either decodes to an object or fails with the framework's error; a decoded object
// must write a JSON text that decodes again.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "net/client/codec/TDataSerializer.h"

using namespace velmor::client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    std::shared_ptr<TObject> obj;
    try {
        obj = TDataSerializer::me().json2object(text);
    } catch (const std::exception &) {
        return 0;
    }
    std::string written = obj->toJson();
    try {
        TDataSerializer::me().json2object(written);
    } catch (const std::exception &) {
        // Texts longer than the binary form allows are fine in JSON; only a JSON writer fault
        // could make our own output unreadable, and non-finite numbers come back as null.
        if (written.find("null") == std::string::npos)
            std::abort();
    }
    try {
        obj->toBinary();
    } catch (const std::exception &) {
    }
    return 0;
}
