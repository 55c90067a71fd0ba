#pragma once
// One object loaded from a bundle: the engine object its codec made (an audio clip, a texture,
// a text asset or an object template), with its name and its type. The engine's classes share
// no base, so this is what the resource manager keeps and hands out.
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

class BundleObject {
public:
    BundleObject(std::string name, BundleAssetKind kind, std::shared_ptr<void> object,
                 std::shared_ptr<BundleAssetCodec> codec);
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

    // The audio side, answered by the clip itself; other kinds preload and are loaded.
    bool isAudioClip() const { return _kind == BundleAssetKind::AudioClip; }
    bool preloadAudioData() const;
    bool audioDataLoaded() const;
    bool LoadAudioData();
    void UnloadAudioData();

    void destroy();
    bool destroyed() const { return _destroyed; }

private:
    std::string _name;
    BundleAssetKind _kind;
    std::shared_ptr<void> _object;
    std::shared_ptr<BundleAssetCodec> _codec;
    bool _destroyed = false;
};

} // namespace velmor::engine
