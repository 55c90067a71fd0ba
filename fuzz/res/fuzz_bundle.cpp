// Bundle files arrive in downloaded packs: the table parser and the payload reader must reject
// any damage without crashing or allocating without bound.
#include "engine/BundleFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace velmor::engine;
    std::string error;
    auto file = BundleFile::fromBytes(std::vector<uint8_t>(data, data + size), error);
    if (!file)
        return 0;
    for (const BundleEntry &entry : file->entries()) {
        if (entry.rawSize > (1u << 20))
            continue; // keep each run small
        (void)file->read(entry, error);
        (void)file->find(entry.name, entry.kind);
    }
    return 0;
}
