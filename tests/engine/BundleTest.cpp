/*
 * Tests loading, unloading and lifetime of bundle assets apart from real decoding. The fixture
 * swaps the text codec for one that makes simple notes, removes the template codec, and writes a
 * three-entry bundle to a temporary directory. Tests load notes through the bundle, then unload,
 * drop or destroy them and look at the flag each note carries. The swapped codecs are shared by
 * the whole process, so they are put back after every test.
 */
#include "engine/Bundle.h"
#include "engine/BundleWriter.h"
#include "engine/Debug.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velmor::engine {
namespace {

namespace fs = std::filesystem;

// The flag records that the codec was asked to destroy the object. The memory stays valid as long
// as a test holds the asset, so the flag can be read afterwards.
struct Note {
    std::string text;
    bool destroyed = false;
};
class NoteCodec : public BundleAssetCodec {
public:
    // Keeps the bytes as text and ignores the name, the preload flag and the error output, so
    // creation does not fail. The shared_ptr<void> still deletes a Note correctly, as it remembers
    // the original type.
    std::shared_ptr<void> create(const std::string &, const std::vector<uint8_t> &bytes, bool,
                                 std::string &) override {
        return std::make_shared<Note>(Note{std::string(bytes.begin(), bytes.end())});
    }
    void destroy(void *object) override { static_cast<Note *>(object)->destroyed = true; }
};

class BundleTest : public testing::Test {
protected:
    void SetUp() override {
        BundleAssetCodec::install(BundleAssetKind::TextAsset, std::make_shared<NoteCodec>());
        // Installing null leaves the kind without a codec, which the test for a missing loader
        // needs.
        BundleAssetCodec::install(BundleAssetKind::ObjectTemplate, nullptr);
        BundleWriter writer;
        writer.add("a", BundleAssetKind::TextAsset, {'A'});
        writer.add("b", BundleAssetKind::TextAsset, {'B'});
        // Reuses the name "a" under another kind, which the format allows because name and kind
        // together identify an entry.
        writer.add("a", BundleAssetKind::ObjectTemplate, {'{', '}'});
        writer.writeTo(path());
    }
    // Without this the note codec would stay installed for later tests in the same process.
    void TearDown() override { BundleAssetCodec::restoreDefaults(); }
    std::string path() const { return (_dir / "notes.bundle").string(); }
    // The cast is unchecked and holds only for assets made by NoteCodec, so use it on text assets
    // alone.
    static const Note &note(const std::shared_ptr<BundleObject> &o) {
        return *static_cast<const Note *>(o->native().get());
    }

    std::vector<std::string> log() const { return _capture.typedLines(); }

    velmor::test::TempDir _temp;
    fs::path _dir = _temp.path();
    velmor::test::LogCapture _capture;
};

TEST_F(BundleTest, LoadsByNameAndTypeAndMakesANewObjectEachTime) {
    auto bundle = Bundle::LoadFromFile(path());
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->isOpen());
    EXPECT_EQ(bundle->path(), path());
    auto a = bundle->LoadAsset("a", AssetType::TextAsset);
    ASSERT_TRUE(a);
    EXPECT_EQ(note(a).text, "A");
    EXPECT_EQ(a->type(), AssetType::TextAsset);
    EXPECT_TRUE(a->is(AssetType::Object));
    EXPECT_FALSE(a->is(AssetType::Texture));
    // Object matches by name alone and takes the text entry here. Picking the template entry would
    // log an error, because its kind has no codec, and fail the empty log check at the end.
    EXPECT_NE(bundle->LoadAsset("a", AssetType::Object), a);
    EXPECT_EQ(bundle->LoadAsset("a", AssetType::Texture), nullptr);
    EXPECT_EQ(bundle->LoadAsset("A", AssetType::Object), nullptr);
    EXPECT_EQ(bundle->LoadAsset("missing", AssetType::Object), nullptr);
    EXPECT_TRUE(log().empty()) << "a missing asset is not an error";
}

TEST_F(BundleTest, KindWithoutCodecLoadsNothingWithAnError) {
    auto bundle = Bundle::LoadFromFile(path());
    // GameObject selects the template entry named "a", so the asset is found but cannot be
    // created. Unlike a missing name, that is logged.
    EXPECT_EQ(bundle->LoadAsset("a", AssetType::GameObject), nullptr);
    ASSERT_EQ(log().size(), 1u);
    EXPECT_NE(log()[0].find("no loader for template asset a"), std::string::npos) << log()[0];
}

TEST_F(BundleTest, UnloadKeepsOrDestroysWhatItLoaded) {
    auto keep = Bundle::LoadFromFile(path());
    auto kept = keep->LoadAsset("a", AssetType::TextAsset);
    keep->Unload(false);
    EXPECT_FALSE(keep->isOpen());
    EXPECT_FALSE(kept->destroyed());
    EXPECT_FALSE(note(kept).destroyed);
    // Closing also stops further loads, even for an entry that was never loaded before.
    EXPECT_EQ(keep->LoadAsset("b", AssetType::TextAsset), nullptr) << "closed";

    auto drop = Bundle::LoadFromFile(path());
    auto a = drop->LoadAsset("a", AssetType::TextAsset);
    auto b = drop->LoadAsset("b", AssetType::TextAsset);
    // The bundle does not keep its loaded assets alive, so Unload(true) has to cope with one that
    // is already gone.
    b.reset(); // gone already: nothing to destroy
    drop->Unload(true);
    EXPECT_TRUE(a->destroyed());
    EXPECT_TRUE(note(a).destroyed);
    EXPECT_FALSE(note(kept).destroyed) << "another bundle's objects are not touched";
}

TEST_F(BundleTest, MissingFileIsSilentAndDamagedFileWarns) {
    EXPECT_EQ(Bundle::LoadFromFile((_dir / "none.bundle").string()), nullptr);
    EXPECT_TRUE(log().empty());
    { std::ofstream(_dir / "junk.bundle") << "VBND but not really"; }
    // The content starts like a bundle, so the file is there but its header is wrong. That calls
    // for a warning, where a missing file stays silent.
    EXPECT_EQ(Bundle::LoadFromFile((_dir / "junk.bundle").string()), nullptr);
    ASSERT_EQ(log().size(), 1u);
    EXPECT_EQ(log()[0].rfind("warning: ", 0), 0u) << log()[0];
}

TEST_F(BundleTest, UnusedAssetsAreForgottenOnceNothingHoldsThem) {
    // The returned number covers the whole process and may include assets from elsewhere, so the
    // test compares against this starting value.
    size_t before = Bundle::UnloadUnusedAssets();
    auto bundle = Bundle::LoadFromFile(path());
    auto a = bundle->LoadAsset("a", AssetType::TextAsset);
    {
        auto b = bundle->LoadAsset("b", AssetType::TextAsset);
        EXPECT_EQ(Bundle::UnloadUnusedAssets(), before + 2);
    }
    // b went out of scope with the block, which takes the count from before + 2 to before + 1.
    EXPECT_EQ(Bundle::UnloadUnusedAssets(), before + 1);
    // Destroys the asset at once, even though a is still held here.
    Bundle::UnloadAsset(a);
    EXPECT_TRUE(note(a).destroyed);
}

} // namespace
} // namespace velmor::engine
