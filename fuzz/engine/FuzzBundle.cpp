// Bundle files arrive in downloaded packs: the table parser, the payload reader and the asset
// decoders must reject any damage without crashing or allocating without bound.
#include "engine/BundleCodecs.h"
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
        (void)file->find(entry.name, entry.kind);
        auto bytes = file->read(entry, error);
        // What reads the checked bytes next: the picture, sound, template and text decoders.
        auto codec = BundleAssetCodec::forKind(entry.kind);
        if (bytes && codec) {
            auto object = codec->create(entry.name, *bytes, entry.preloadsAudio(), error);
            if (object && !entry.preloadsAudio())
                codec->loadAudioData(object.get());
            if (object)
                codec->destroy(object.get());
        }
    }
    return 0;
}
