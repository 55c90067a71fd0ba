#pragma once
// One object loaded from a bundle: the engine object its codec made (an audio clip, a texture,
// a text asset or an object template), with its name, its type and, for audio clips, whether
// its audio data preloads and whether it is loaded.
//
// Main thread only. Holders keep it with a shared pointer; destroy() empties it in place, so a
// holder never sees a dangling object, only an empty one.

#include "engine/BundleAssetCodec.h"

#include <memory>
#include <string>
#include <vector>

namespace velmor::engine {

// The runtime type a caller asks for. Object matches an asset of any kind.
enum class AssetType { Object, AudioClip, Texture, TextAsset, GameObject };

const char *assetTypeName(AssetType type);
AssetType assetTypeOf(BundleAssetKind kind);

// Maps an engine class to the AssetType of its objects; the engine's classes specialise it.
template <class T> struct AssetTypeOf;

enum class AudioDataLoadState { Unloaded, Loading, Loaded, Failed };

class BundleObject {
public:
    BundleObject(std::string name, BundleAssetKind kind, std::shared_ptr<void> object,
                 std::shared_ptr<BundleAssetCodec> codec, bool preloadAudio,
                 std::vector<uint8_t> audioBytes);
    ~BundleObject();
    BundleObject(const BundleObject &) = delete;
    BundleObject &operator=(const BundleObject &) = delete;

    const std::string &name() const { return _name; }
    AssetType type() const { return assetTypeOf(_kind); }
    BundleAssetKind kind() const { return _kind; }
    bool is(AssetType type) const { return type == AssetType::Object || type == this->type(); }

    // The engine object, typed. Null when this object is of another type.
    template <class T> std::shared_ptr<T> get() const {
        if (AssetTypeOf<T>::value != type())
            return nullptr;
        return std::static_pointer_cast<T>(_object);
    }
    const std::shared_ptr<void> &native() const { return _object; }

    bool isAudioClip() const { return _kind == BundleAssetKind::AudioClip; }
    bool preloadAudioData() const { return _preloadAudio; }
    AudioDataLoadState loadState() const { return _audioState; }
    // Decodes the kept audio bytes into the clip. False (state Failed) when they do not decode.
    bool LoadAudioData();
    void UnloadAudioData();

    void destroy();
    bool destroyed() const { return _destroyed; }

private:
    std::string _name;
    BundleAssetKind _kind;
    std::shared_ptr<void> _object;
    std::shared_ptr<BundleAssetCodec> _codec;
    bool _preloadAudio;
    std::vector<uint8_t> _audioBytes; // kept only for clips whose data does not preload
    AudioDataLoadState _audioState;
    bool _destroyed = false;
};

} // namespace velmor::engine
