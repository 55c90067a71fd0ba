// Pack indexes arrive in downloaded packs: any bytes must end in registered records, a logged
// duplicate or an out-of-range error, never a crash.
#include "engine/Debug.h"
#include "res/ResourcesManager.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using velmor::ResourcesManager;
    static bool quiet = [] {
        velmor::engine::Debug::setOutput([](velmor::engine::LogType, const std::string &) {});
        return true;
    }();
    (void)quiet;
    // Two reads of the same bytes under different base paths exercise the duplicate check.
    for (const char *base : {"base/a", "base/b"}) {
        try {
            ResourcesManager::readIndexBytes(base, data, size);
        } catch (const std::out_of_range &) {
        }
    }
    ResourcesManager::DestroyAll();
    return 0;
}
