/*
 * Keeps the table of codecs by asset kind and implements BundleObject, which pairs an engine
 * object with the codec that made it. Calls on a BundleObject that depend on its kind go through
 * that codec. Since each object holds its own reference, installing or removing a codec changes
 * later lookups and not objects already loaded.
 */
#include "engine/BundleObject.h"

#include "engine/BundleCodecs.h"
#include "engine/Debug.h"

#include <map>

namespace velmor::engine {
namespace {

BundleCodecTable &codecs() {
    // Built on first use, so code that runs during static initialisation also finds a filled
    // table.
    static BundleCodecTable table = engineBundleCodecs();
    return table;
}

} // namespace

void BundleAssetCodec::install(BundleAssetKind kind, std::shared_ptr<BundleAssetCodec> codec) {
    if (codec)
        codecs()[kind] = std::move(codec);
    else
        codecs().erase(kind);
}

void BundleAssetCodec::restoreDefaults() {
    codecs() = engineBundleCodecs();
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
                           std::shared_ptr<BundleAssetCodec> codec)
    : _name(std::move(name)), _kind(kind), _object(std::move(object)), _codec(std::move(codec)) {}

// Does not call destroy(): others may still hold the engine object through get() or native(), and
// it should not be emptied under them.
BundleObject::~BundleObject() = default;

// Has no check for destroy(), unlike audioDataLoaded(): the engine object stays in place
// afterwards, so the codec can still be asked.
bool BundleObject::preloadAudioData() const {
    return !isAudioClip() || _codec->preloadsAudioData(_object.get());
}

// A destroyed clip counts as not loaded without asking the codec, while other kinds report true
// even after destroy().
bool BundleObject::audioDataLoaded() const {
    return !isAudioClip() || (!_destroyed && _codec->audioDataLoaded(_object.get()));
}

bool BundleObject::LoadAudioData() {
    if (!isAudioClip() || _destroyed)
        return false;
    // Loaded data is left as it is, so repeated calls do not decode again.
    if (_codec->audioDataLoaded(_object.get()))
        return true;
    if (_codec->loadAudioData(_object.get()))
        return true;
    Debug::LogError(_name + ": its audio data does not load");
    return false;
}

void BundleObject::UnloadAudioData() {
    if (isAudioClip() && !_destroyed)
        _codec->unloadAudioData(_object.get());
}

void BundleObject::destroy() {
    if (_destroyed)
        return;
    // Set before the codec runs, so the codec's destroy() is called at most once, even if it leads
    // back here. _object is kept, so pointers handed out earlier stay valid.
    _destroyed = true;
    if (_object)
        _codec->destroy(_object.get());
}

} // namespace velmor::engine
