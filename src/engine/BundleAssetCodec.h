#pragma once
// How a bundle turns the bytes of an entry into an engine object, one codec per asset kind.
// The table starts with the engine's own codecs (engine/BundleCodecs.h); tests install their
// own. A kind without a codec loads nothing.
//
// Main thread only.

#include "engine/BundleFormat.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmor::engine {

class BundleAssetCodec {
public:
    virtual ~BundleAssetCodec() = default;

    // Makes the object from an entry's bytes; null with `error` set when they do not decode.
    // An audio clip whose data does not preload is made with its audio data unloaded, keeping
    // what it needs to load the data later.
    virtual std::shared_ptr<void> create(const std::string &name, const std::vector<uint8_t> &bytes,
                                         bool preloadAudio, std::string &error) = 0;
    // Frees what the object holds; the object itself stays valid (and empty) for holders.
    virtual void destroy(void *object) = 0;

    // Audio clips only: the clip's own audio data state and its load and unload.
    virtual bool preloadsAudioData(const void *object) const { return true; }
    virtual bool audioDataLoaded(const void *object) const { return true; }
    virtual bool loadAudioData(void *object) { return false; }
    virtual void unloadAudioData(void *object) {}

    // The engine's table of codecs. Installing replaces the codec of that kind; null removes it.
    static void install(BundleAssetKind kind, std::shared_ptr<BundleAssetCodec> codec);
    static std::shared_ptr<BundleAssetCodec> forKind(BundleAssetKind kind);
    // Puts the engine's own codecs back for every kind.
    static void restoreDefaults();
};

} // namespace velmor::engine
