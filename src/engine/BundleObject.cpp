#include "engine/BundleObject.h"

#include "engine/Debug.h"

#include <map>

namespace velmor::engine {
namespace {

std::map<BundleAssetKind, std::shared_ptr<BundleAssetCodec>> &codecs() {
    static std::map<BundleAssetKind, std::shared_ptr<BundleAssetCodec>> table;
    return table;
}

} // namespace

void BundleAssetCodec::install(BundleAssetKind kind, std::shared_ptr<BundleAssetCodec> codec) {
    if (codec)
        codecs()[kind] = std::move(codec);
    else
        codecs().erase(kind);
}

std::shared_ptr<BundleAssetCodec> BundleAssetCodec::forKind(BundleAssetKind kind) {
    auto it = codecs().find(kind);
    return it == codecs().end() ? nullptr : it->second;
}

const char *assetTypeName(AssetType type) {
    switch (type) {
    case AssetType::Object:
        return "Object";
    case AssetType::AudioClip:
        return "AudioClip";
    case AssetType::Texture:
        return "Texture";
    case AssetType::TextAsset:
        return "TextAsset";
    case AssetType::GameObject:
        return "GameObject";
    }
    return "Object";
}

AssetType assetTypeOf(BundleAssetKind kind) {
    switch (kind) {
    case BundleAssetKind::AudioClip:
        return AssetType::AudioClip;
    case BundleAssetKind::Texture:
        return AssetType::Texture;
    case BundleAssetKind::TextAsset:
        return AssetType::TextAsset;
    case BundleAssetKind::ObjectTemplate:
        return AssetType::GameObject;
    }
    return AssetType::Object;
}

BundleObject::BundleObject(std::string name, BundleAssetKind kind, std::shared_ptr<void> object,
                           std::shared_ptr<BundleAssetCodec> codec, bool preloadAudio,
                           std::vector<uint8_t> audioBytes)
    : _name(std::move(name)), _kind(kind), _object(std::move(object)), _codec(std::move(codec)),
      _preloadAudio(kind != BundleAssetKind::AudioClip || preloadAudio),
      _audioBytes(std::move(audioBytes)),
      _audioState(_preloadAudio ? AudioDataLoadState::Loaded : AudioDataLoadState::Unloaded) {}

BundleObject::~BundleObject() = default;

bool BundleObject::LoadAudioData() {
    if (!isAudioClip() || _destroyed)
        return false;
    if (_audioState == AudioDataLoadState::Loaded)
        return true;
    if (_preloadAudio)
        return true; // the data came with the clip and cannot be reloaded
    _audioState = AudioDataLoadState::Loading;
    std::string error;
    if (!_codec->loadAudioData(_object.get(), _audioBytes, error)) {
        _audioState = AudioDataLoadState::Failed;
        Debug::LogError(_name + ": " + error);
        return false;
    }
    _audioState = AudioDataLoadState::Loaded;
    return true;
}

void BundleObject::UnloadAudioData() {
    // A preloading clip has no kept bytes to load its data from again, so it keeps its data.
    if (!isAudioClip() || _destroyed || _preloadAudio)
        return;
    if (_audioState == AudioDataLoadState::Loaded)
        _codec->unloadAudioData(_object.get());
    _audioState = AudioDataLoadState::Unloaded;
}

void BundleObject::destroy() {
    if (_destroyed)
        return;
    _destroyed = true;
    if (_object)
        _codec->destroy(_object.get());
    _audioBytes.clear();
    _audioBytes.shrink_to_fit();
    if (isAudioClip())
        _audioState = AudioDataLoadState::Unloaded;
}

} // namespace velmor::engine
