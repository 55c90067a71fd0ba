#pragma once
// The engine's codecs for bundle assets: textures from PNG or JPEG, audio clips from WAV (with
// the preload flag: a clip that does not preload keeps its WAV bytes and decodes them when its
// audio data is loaded), binary text assets and object templates (JSON descriptions). They are
// what the codec table starts with.

#include "engine/AudioClip.h"
#include "engine/BundleObject.h"
#include "engine/BundleObjectTemplate.h"
#include "engine/BundleTextAsset.h"
#include "engine/Texture.h"

#include <map>
#include <memory>

namespace velmor::engine {

using BundleCodecTable = std::map<BundleAssetKind, std::shared_ptr<BundleAssetCodec>>;

BundleCodecTable engineBundleCodecs();
// Puts the engine's codecs into the table. The table starts with them, so this is only needed
// after tests or tools replaced some (the same as BundleAssetCodec::restoreDefaults()).
void installBundleCodecs();

template <> struct AssetTypeOf<Texture> { static constexpr AssetType value = AssetType::Texture; };
template <> struct AssetTypeOf<BundleObjectTemplate> {
    static constexpr AssetType value = AssetType::GameObject;
};
template <> struct AssetTypeOf<BundleTextAsset> {
    static constexpr AssetType value = AssetType::TextAsset;
};
template <> struct AssetTypeOf<AudioClip> {
    static constexpr AssetType value = AssetType::AudioClip;
};

} // namespace velmor::engine
