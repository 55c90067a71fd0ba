#pragma once
// The engine's codecs for bundle assets: textures from PNG or JPEG, audio clips from WAV (with
// the preload flag: a clip that does not preload keeps its WAV bytes and decodes them when its
// audio data is loaded), binary text assets and object templates. installBundleCodecs() puts
// them into the codec table; the program calls it once at start-up.

#include "engine/BundleObject.h"
#include "engine/Texture.h"
#if __has_include("engine/AudioClip.h")
#include "engine/AudioClip.h"
#define VELMOR_BUNDLE_AUDIO 1
#endif

namespace velmor::engine {

void installBundleCodecs();

template <> struct AssetTypeOf<Texture> { static constexpr AssetType value = AssetType::Texture; };
#ifdef VELMOR_BUNDLE_AUDIO
template <> struct AssetTypeOf<AudioClip> {
    static constexpr AssetType value = AssetType::AudioClip;
};
#endif

} // namespace velmor::engine
