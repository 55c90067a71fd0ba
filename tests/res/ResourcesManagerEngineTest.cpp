// The resource manager over the engine's own codecs: real pictures, sounds and text assets
// packed with the bundle writer, as a content pack would carry them.
#include "ResTestSupport.h"

#include "engine/BundleCodecs.h"
#include "engine/ImageCodec.h"
#include "res/ResourcesManager.h"

namespace velmor::test {
namespace {

using engine::AssetType;
using engine::BundleAssetKind;
using RM = ResourcesManager;

// Builds a 16-bit mono PCM file in memory: a 44-byte header followed by two bytes per sample.
std::vector<uint8_t> monoWav(const std::vector<int16_t> &samples, uint32_t rate) {
    // Appends the low bytes of v, lowest first: 22050 is 0x5622, so four bytes give 22 56 00 00.
    auto le = [](std::vector<uint8_t> &out, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    // The RIFF size leaves out the first 8 bytes of the file. Four samples give 36 + 8 = 44 in a
    // file of 52 bytes.
    le(out, 36 + uint32_t(samples.size()) * 2, 4);
    for (char c : std::string("WAVEfmt "))
        out.push_back(uint8_t(c));
    le(out, 16, 4);
    le(out, 1, 2);
    le(out, 1, 2);
    le(out, rate, 4);
    le(out, rate * 2, 4);
    // A frame is one 16-bit sample, hence 2 bytes, which also makes the byte rate above twice the
    // sample rate.
    le(out, 2, 2);
    le(out, 16, 2);
    for (char c : std::string("data"))
        out.push_back(uint8_t(c));
    le(out, uint32_t(samples.size()) * 2, 4);
    for (int16_t s : samples)
        le(out, uint16_t(s), 2);
    return out;
}

class ResourcesManagerEngineTest : public ResFixture {
protected:
    void SetUp() override {
        ResFixture::SetUp();
        // Has to follow the base SetUp, which installs the fakes.
        engine::BundleAssetCodec::restoreDefaults(); // the engine's codecs, not the fakes
        engine::Image image(4, 4);
        // One distinct pixel off the diagonal lets the test notice swapped coordinates as well as
        // lost colour.
        image.setPixel32(1, 2, {10, 200, 30, 255});
        engine::BundleWriter ui({true});
        ui.add("Hotupdate_fui.bytes", BundleAssetKind::TextAsset, {'F', 'U', 'I', 0x00, 0x01});
        ui.add("Hotupdate_atlas0.png", BundleAssetKind::Texture,
               engine::ImageCodec::encodePng(image));
        ui.writeTo((packDir() / "base/embed/ui.ab").string());
        engine::BundleWriter sound;
        // Stored without preloading, so the sample data is there after a load just if the manager
        // asks for it.
        sound.add("bgm", BundleAssetKind::AudioClip, monoWav({1000, -1000, 2000, 0}, 22050), false);
        sound.writeTo((packDir() / "base/embed/sound.ab").string());
        // The second field is the path callers load by; it need not resemble the bundle's path, as
        // "sound/bgm.wav" shows.
        writeIndex(
            "base/embed",
            std::vector<Record>{
                {"Hotupdate_fui.bytes", "base/embed/ui/Hotupdate_fui.bytes", "base/embed/ui.ab"},
                {"Hotupdate_atlas0.png", "base/embed/ui/Hotupdate_atlas0.png", "base/embed/ui.ab"},
                {"bgm", "sound/bgm.wav", "base/embed/sound.ab"}});
        RM::ReadAssetConfig("base/embed");
    }
};

TEST_F(ResourcesManagerEngineTest, LoadsRealAssetsTypedAndUntyped) {
    auto descriptor = RM::LoadObject<engine::BundleTextAsset>("base/embed/ui/Hotupdate_fui.bytes");
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->bytes, (std::vector<uint8_t>{'F', 'U', 'I', 0x00, 0x01}));

    auto atlas = RM::LoadObject<engine::Texture>("base/embed/ui/Hotupdate_atlas0.png");
    ASSERT_TRUE(atlas);
    EXPECT_EQ(atlas->width(), 4);
    EXPECT_EQ(atlas->image.getPixel32(1, 2), (engine::Color32{10, 200, 30, 255}));
    // The index lists two assets for ui.ab, and the two loads above reach that count.
    EXPECT_FALSE(RM::isBundleOpen("base/embed/ui.ab")) << "both listed assets are loaded";

    auto bgm = RM::LoadObjectByGroup("sound/bgm.wav", AssetType::AudioClip, "music");
    ASSERT_TRUE(bgm);
    auto clip = bgm->get<engine::AudioClip>();
    EXPECT_EQ(clip->frequency(), 22050);
    EXPECT_EQ(clip->samples(), 4);
    EXPECT_FALSE(bgm->preloadAudioData());
    EXPECT_TRUE(bgm->audioDataLoaded()) << "the manager loads a streaming clip's data";
    // Index 2 is the third sample, 2000, which scales to about 0.061.
    EXPECT_NEAR(clip->getData(4)[2], 2000 / 32768.0, 1e-4);

    // The path is already loaded as a texture, so the typed load fails at the cast.
    EXPECT_THROW(RM::LoadObject<engine::AudioClip>("base/embed/ui/Hotupdate_atlas0.png"),
                 InvalidCastException);
    RM::UnLoadGroup("music");
    // The test's own pointer keeps the clip object alive, so its state can be read after the
    // release.
    EXPECT_EQ(clip->loadState(), engine::AudioDataLoadState::Unloaded)
        << "released by group: its data is unloaded";
    EXPECT_TRUE(errors().empty());
}

} // namespace
} // namespace velmor::test
