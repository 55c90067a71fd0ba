/*
 * Round-trips real asset data through a bundle on disk and checks what the default codecs make of
 * it. Each test fills a writer with PNG, JPEG, text or WAV bytes, saves and reopens the bundle
 * through the fixture, and then loads assets by name and type. The tests also follow objects past
 * the life of their bundle: destroyed ones become empty, and audio can still load after the bundle
 * has closed. Undecodable data must give a null asset and one logged line that names it.
 */
#include "engine/BundleCodecs.h"
#include "engine/Bundle.h"
#include "engine/BundleWriter.h"
#include "engine/Debug.h"
#include "engine/ImageCodec.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velmor::engine {
namespace {

namespace fs = std::filesystem;

// Codecs are installed through static functions and outlast a test, so SetUp puts the defaults
// back in case another test replaced them. The directory path is taken from _temp, which therefore
// has to be declared before _dir.
class BundleCodecsTest : public testing::Test {
protected:
    void SetUp() override { BundleAssetCodec::restoreDefaults(); }
    // Saves the writer's content and reopens it through the public loading path. The result is
    // null if loading fails, so callers check it before use. Each call writes the same file name
    // in the test's own directory.
    std::shared_ptr<Bundle> write(BundleWriter &writer) {
        std::string path = (_dir / "t.bundle").string();
        writer.writeTo(path);
        return Bundle::LoadFromFile(path);
    }

    std::vector<std::string> log() const { return _capture.typedLines(); }

    velmor::test::TempDir _temp;
    fs::path _dir = _temp.path();
    velmor::test::LogCapture _capture;
};

// The two coloured pixels sit in opposite corners and differ in channel order, so a flipped image
// or swapped red and blue shows up in the pixel checks.
Image picture() {
    Image image(3, 2);
    image.setPixel32(0, 0, {255, 0, 0, 255});
    image.setPixel32(2, 1, {0, 0, 255, 255});
    return image;
}

TEST_F(BundleCodecsTest, TexturesDecodeFromPngAndJpeg) {
    BundleWriter writer;
    writer.add("pic.png", BundleAssetKind::Texture, ImageCodec::encodePng(picture()));
    writer.add("pic.jpg", BundleAssetKind::Texture, ImageCodec::encodeJpeg(picture(), 95));
    auto bundle = write(writer);
    ASSERT_TRUE(bundle);
    auto png = bundle->LoadAsset("pic.png", AssetType::Texture);
    ASSERT_TRUE(png);
    auto texture = png->get<Texture>();
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->name, "pic.png");
    EXPECT_EQ(texture->width(), 3);
    EXPECT_EQ(texture->height(), 2);
    EXPECT_EQ(texture->image.getPixel32(0, 0), (Color32{255, 0, 0, 255}));
    EXPECT_EQ(texture->image.getPixel32(2, 1), (Color32{0, 0, 255, 255}));
    // JPEG is lossy, so the size is compared here and not the pixel values. AssetType::Object
    // finds the texture without naming its type.
    auto jpg = bundle->LoadAsset("pic.jpg", AssetType::Object);
    ASSERT_TRUE(jpg);
    EXPECT_EQ(jpg->get<Texture>()->width(), 3);

    // The test still holds shared pointers to the asset and its texture, so both can be queried
    // after the unload has destroyed their content.
    bundle->Unload(true);
    EXPECT_TRUE(png->destroyed());
    EXPECT_EQ(texture->width(), 0) << "a destroyed texture is empty, not dangling";
}

TEST_F(BundleCodecsTest, TextAssetsKeepTheirBytesExactly) {
    BundleWriter writer({true});
    // Zero bytes at both ends and a byte that is not valid UTF-8 reveal any handling that stops at
    // a terminator or converts the text.
    std::vector<uint8_t> binary = {0x00, 0xFF, 'h', 'i', 0x00};
    writer.add("Hotupdate_fui.bytes", BundleAssetKind::TextAsset, binary);
    writer.add("note.txt", BundleAssetKind::TextAsset, std::vector<uint8_t>(400, 'z'));
    auto bundle = write(writer);
    ASSERT_TRUE(bundle);
    auto asset = bundle->LoadAsset("Hotupdate_fui.bytes", AssetType::TextAsset);
    ASSERT_TRUE(asset);
    auto text = asset->get<BundleTextAsset>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->bytes, binary);
    // The explicit length of 5 is needed, as a plain literal would end at its leading zero byte.
    EXPECT_EQ(text->text(), std::string("\0\xFFhi\0", 5));
    EXPECT_EQ(text->name, "Hotupdate_fui.bytes");
    EXPECT_EQ(bundle->LoadAsset("note.txt", AssetType::Object)->get<BundleTextAsset>()->text(),
              std::string(400, 'z'));
    EXPECT_EQ(asset->get<Texture>(), nullptr) << "not a texture";
    bundle->Unload(true);
    EXPECT_TRUE(text->bytes.empty());
}

TEST_F(BundleCodecsTest, UndecodablePictureLoadsAsNullWithAnError) {
    BundleWriter writer;
    std::vector<uint8_t> broken = ImageCodec::encodePng(picture());
    // Half of the PNG keeps its signature, which is enough for the writer to accept it, so the
    // failure comes from decoding when the asset is loaded.
    broken.resize(broken.size() / 2);
    writer.add("broken.png", BundleAssetKind::Texture, broken);
    auto bundle = write(writer);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->LoadAsset("broken.png", AssetType::Texture), nullptr);
    ASSERT_EQ(log().size(), 1u);
    // rfind with position 0 can match at the very start only, so this checks the prefix.
    EXPECT_EQ(log()[0].rfind("error: ", 0), 0u) << log()[0];
    EXPECT_NE(log()[0].find("broken.png"), std::string::npos) << log()[0];
}

} // namespace
} // namespace velmor::engine

namespace velmor::engine {
namespace {

// A mono 16-bit PCM WAV file of the given samples at 8000 Hz.
std::vector<uint8_t> wav(const std::vector<int16_t> &samples) {
    // Appends the lowest bytes first, as WAV requires: 8000 is 0x1F40 and becomes 40 1F 00 00 in
    // four bytes.
    auto le = [](std::vector<uint8_t> &out, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    // The RIFF size counts everything after its own field: 36 header bytes plus two bytes per
    // sample. Three samples give 42, in a file of 50 bytes.
    le(out, 36 + uint32_t(samples.size()) * 2, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    le(out, 16, 4);
    le(out, 1, 2);
    le(out, 1, 2);
    le(out, 8000, 4);
    // Bytes per second: 8000 samples of two bytes each. It has to agree with the rate above and
    // the block size below.
    le(out, 16000, 4);
    le(out, 2, 2);
    le(out, 16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    le(out, uint32_t(samples.size()) * 2, 4);
    // The cast keeps the two's complement bits of negative samples: -16384 becomes 0xC000, written
    // as 00 C0.
    for (int16_t s : samples)
        le(out, uint16_t(s), 2);
    return out;
}

// The last argument of add is the preload flag. With it the samples are there right after loading;
// without it the clip knows its length but returns no data until LoadAudioData is called.
TEST_F(BundleCodecsTest, AudioClipsDecodeFromWavWithOrWithoutPreload) {
    BundleWriter writer;
    writer.add("loud.wav", BundleAssetKind::AudioClip, wav({16384, -16384, 0}), true);
    writer.add("music.wav", BundleAssetKind::AudioClip, wav({8192, 8192}), false);
    auto bundle = write(writer);
    ASSERT_TRUE(bundle);

    auto loud = bundle->LoadAsset("loud.wav", AssetType::AudioClip);
    ASSERT_TRUE(loud);
    auto clip = loud->get<AudioClip>();
    EXPECT_EQ(clip->name(), "loud.wav");
    EXPECT_EQ(clip->samples(), 3);
    EXPECT_EQ(clip->frequency(), 8000);
    EXPECT_TRUE(loud->preloadAudioData());
    EXPECT_TRUE(loud->audioDataLoaded());
    // Samples are scaled by 32768, so 16384 reads as 0.5, and 8192 in the other clip reads as
    // 0.25.
    EXPECT_FLOAT_EQ(clip->getData(3)[0], 0.5f);

    auto music = bundle->LoadAsset("music.wav", AssetType::AudioClip);
    ASSERT_TRUE(music);
    auto stream = music->get<AudioClip>();
    EXPECT_FALSE(music->preloadAudioData());
    EXPECT_FALSE(music->audioDataLoaded()) << "its data waits to be asked for";
    EXPECT_EQ(stream->samples(), 2) << "the length is known without the data";
    EXPECT_TRUE(stream->getData(2).empty());
    // Passing false closes the bundle and leaves the loaded objects alive, which the deferred load
    // below depends on.
    bundle->Unload(false);
    EXPECT_TRUE(music->LoadAudioData()) << "loads from its kept bytes after the bundle closed";
    EXPECT_FLOAT_EQ(stream->getData(2)[1], 0.25f);
    music->UnloadAudioData();
    EXPECT_FALSE(music->audioDataLoaded());

    Bundle::UnloadAsset(loud);
    EXPECT_FALSE(loud->audioDataLoaded());
    EXPECT_TRUE(clip->getData(3).empty()) << "a released clip holds no samples";
}

TEST_F(BundleCodecsTest, NonWavAudioLoadsAsNull) {
    // The twelve bytes form a RIFF/WAVE header with no chunks after it. That satisfies the writer,
    // while the decoder finds neither format nor samples.
    BundleWriter writer;
    writer.add("bad.wav", BundleAssetKind::AudioClip,
               {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
    auto bundle = write(writer);
    EXPECT_EQ(bundle->LoadAsset("bad.wav", AssetType::AudioClip), nullptr);
    ASSERT_EQ(log().size(), 1u);
    EXPECT_NE(log()[0].find("bad.wav"), std::string::npos);
}

} // namespace
} // namespace velmor::engine
