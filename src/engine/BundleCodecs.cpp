/*
 * Turns the payload bytes of bundle entries into engine objects, and empties those objects again
 * on request. The codecs hold no state and pass objects around as untyped pointers, so each
 * static_cast relies on the object having come from create() of the same codec.
 * engineBundleCodecs() gathers them by kind into the table that BundleAssetCodec looks them up in.
 * A payload that does not decode comes back as null, with the reason left in the error text.
 */
#include "engine/BundleCodecs.h"

#include "engine/ImageCodec.h"
#include "engine/WavFile.h"

namespace velmor::engine {
namespace {

class TextureCodec : public BundleAssetCodec {
public:
    std::shared_ptr<void> create(const std::string &name, const std::vector<uint8_t> &bytes, bool,
                                 std::string &error) override {
        auto image = ImageCodec::decode(bytes, &error);
        if (!image)
            return nullptr;
        return std::make_shared<Texture>(std::move(*image), name);
    }
    // A destroyed texture is an empty picture: holders see 0 x 0, never freed memory.
    void destroy(void *object) override { static_cast<Texture *>(object)->image = Image(); }
};

class TextAssetCodec : public BundleAssetCodec {
public:
    // Nothing is decoded here, so this kind has no failure path and leaves the error text alone.
    std::shared_ptr<void> create(const std::string &name, const std::vector<uint8_t> &bytes, bool,
                                 std::string &) override {
        return std::make_shared<BundleTextAsset>(name, bytes);
    }
    void destroy(void *object) override {
        auto *asset = static_cast<BundleTextAsset *>(object);
        // clear() alone keeps the vector's capacity; shrink_to_fit() then asks for the memory
        // itself to be given back.
        asset->bytes.clear();
        asset->bytes.shrink_to_fit();
    }
};

class ObjectTemplateCodec : public BundleAssetCodec {
public:
    std::shared_ptr<void> create(const std::string &name, const std::vector<uint8_t> &bytes, bool,
                                 std::string &error) override {
        auto parsed = BundleObjectTemplate::parse(bytes, error);
        if (!parsed)
            return nullptr;
        // The entry name goes unused: the object keeps the "name" from its JSON, which may differ
        // from the name it is loaded by.
        return std::make_shared<BundleObjectTemplate>(std::move(*parsed));
    }
    void destroy(void *object) override {
        auto *t = static_cast<BundleObjectTemplate *>(object);
        // The root's own name and transform stay, so instantiating a destroyed template still
        // makes one object, without children.
        t->children.clear();
    }
};

class AudioClipCodec : public BundleAssetCodec {
public:
    std::shared_ptr<void> create(const std::string &name, const std::vector<uint8_t> &bytes,
                                 bool preloadAudio, std::string &error) override {
        // The WAV is parsed in full even for a clip that does not preload, so bad data fails here
        // and not at the first later load.
        auto wav = WavFile::parse(bytes.data(), bytes.size(), &error);
        if (!wav)
            return nullptr;
        auto clip = AudioClip::create(name, wav->frames(), wav->channels, wav->frequency);
        clip->setData(wav->samples);
        clip->preloadAudioData = preloadAudio;
        if (!preloadAudio) {
            // The clip keeps its WAV bytes, not its samples, until its data is loaded.
            auto kept = std::make_shared<const std::vector<uint8_t>>(bytes);
            // The callable shares ownership of the bytes, so they live as long as it does, and
            // copying it does not copy them. It parses them afresh on each call.
            clip->setDataSource([kept]() -> std::optional<std::vector<float>> {
                auto again = WavFile::parse(kept->data(), kept->size());
                if (!again)
                    return std::nullopt;
                return std::move(again->samples);
            });
            clip->unloadAudioData();
        }
        return clip;
    }
    void destroy(void *object) override {
        auto *clip = static_cast<AudioClip *>(object);
        // Letting go of the source first drops the callable that owns the kept WAV bytes.
        clip->setDataSource({});
        clip->unloadAudioData();
    }
    bool preloadsAudioData(const void *object) const override {
        return static_cast<const AudioClip *>(object)->preloadAudioData;
    }
    bool audioDataLoaded(const void *object) const override {
        return static_cast<const AudioClip *>(object)->loadState() == AudioDataLoadState::Loaded;
    }
    bool loadAudioData(void *object) override {
        return static_cast<AudioClip *>(object)->loadAudioData();
    }
    void unloadAudioData(void *object) override {
        static_cast<AudioClip *>(object)->unloadAudioData();
    }
};

} // namespace

// Each call makes new codec instances, so a restored table shares none with the one it replaces.
BundleCodecTable engineBundleCodecs() {
    return {
        {BundleAssetKind::Texture, std::make_shared<TextureCodec>()},
        {BundleAssetKind::AudioClip, std::make_shared<AudioClipCodec>()},
        {BundleAssetKind::TextAsset, std::make_shared<TextAssetCodec>()},
        {BundleAssetKind::ObjectTemplate, std::make_shared<ObjectTemplateCodec>()},
    };
}

void installBundleCodecs() {
    BundleAssetCodec::restoreDefaults();
}

} // namespace velmor::engine
