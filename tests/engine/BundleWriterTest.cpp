/*
 * Pins down what the bundle writer produces and what it refuses. One test compares a minimal
 * bundle byte for byte, while others read the output back with BundleFile and compare names,
 * kinds, flags and content. Bad input has to throw while it is being added, so it never reaches a
 * written bundle. The last test goes through the file system, from adding files by path to opening
 * the finished bundle.
 */
#include "engine/BundleWriter.h"
#include "engine/BundleFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace velmor::engine {
namespace {

std::vector<uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

// The lengths are passed explicitly because the WAV header contains zero bytes that would cut a
// plain literal short. These heads carry just enough for the writer to recognise the type; they
// are not complete files.
const std::vector<uint8_t> WAV_HEAD = bytesOf(std::string_view("RIFF\0\0\0\0WAVEfmt ", 16));
const std::vector<uint8_t> PNG_HEAD = bytesOf(std::string_view("\x89PNG\r\n\x1a\n....", 12));
const std::vector<uint8_t> JPEG_HEAD = bytesOf(std::string_view("\xFF\xD8\xFF\xE0..", 6));

// A reader and writer changed together would still pass a round trip. Comparing fixed bytes
// catches that, so a failure here means bundles already on disk may no longer load.
TEST(BundleWriterTest, OneTextAssetMatchesTheDocumentedBytes) {
    BundleWriter writer;
    writer.add("a", BundleAssetKind::TextAsset, bytesOf("hi"));
    const std::vector<uint8_t> expected = {
        0x56, 0x42, 0x4E, 0x44, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
        0x00, 0x00, 0x21, 0x00, 0x01, 0x61, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xD8, 0x93, 0x2A, 0xAC, 0x68, 0x69};
    EXPECT_EQ(writer.build(), expected);
}

TEST(BundleWriterTest, RoundTripKeepsNamesKindsFlagsAndBytes) {
    // Both modes have to give back the same data, so everything below except the compressed flag
    // is expected to be equal.
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "stored");
        BundleWriter writer({compress});
        std::vector<uint8_t> text(5000, 'x');
        auto wav = WAV_HEAD;
        // Pads the header with zeros to 400 bytes, giving the compressor something to shrink.
        wav.resize(400, 0);
        writer.add("long.txt", BundleAssetKind::TextAsset, text);
        writer.add("click", BundleAssetKind::AudioClip, wav, /*preloadAudio=*/false);
        // The same name under a second kind is legal, and the lookups below have to tell the two
        // apart.
        writer.add("click", BundleAssetKind::Texture, PNG_HEAD);
        writer.add("empty", BundleAssetKind::TextAsset, {});
        std::string error;
        auto file = BundleFile::fromBytes(writer.build(), error);
        ASSERT_TRUE(file) << error;
        ASSERT_EQ(file->entries().size(), 4u);

        const BundleEntry *clip = file->find("click", BundleAssetKind::AudioClip);
        ASSERT_TRUE(clip);
        EXPECT_FALSE(clip->preloadsAudio());
        EXPECT_EQ(file->read(*clip, error), wav);
        EXPECT_EQ(file->find("click", BundleAssetKind::Texture)->kind, BundleAssetKind::Texture);
        // Without a kind the first entry of the name in table order wins.
        EXPECT_EQ(file->find("click")->kind, BundleAssetKind::AudioClip);

        const BundleEntry *longText = file->find("long.txt");
        EXPECT_EQ(longText->compressed(), compress);
        EXPECT_EQ(file->read(*longText, error), text);
        // An empty asset reads as an empty vector. That differs from a failed read, which gives no
        // value at all.
        EXPECT_EQ(file->read(*file->find("empty"), error), std::vector<uint8_t>{});
        EXPECT_EQ(file->find("Click"), nullptr) << "names are case-sensitive";
        EXPECT_EQ(file->find("click", BundleAssetKind::TextAsset), nullptr);
    }
}

TEST(BundleWriterTest, PreloadFlagIsSetForAudioOnly) {
    BundleWriter writer;
    writer.add("loud", BundleAssetKind::AudioClip, WAV_HEAD, true);
    // Asks for preload on a texture. The writer drops the request, so the flags stay 0.
    writer.add("pic", BundleAssetKind::Texture, JPEG_HEAD, true);
    std::string error;
    auto file = BundleFile::fromBytes(writer.build(), error);
    ASSERT_TRUE(file) << error;
    EXPECT_TRUE(file->find("loud")->preloadsAudio());
    EXPECT_EQ(file->find("pic")->flags, 0);
}

// A rejected add must leave the writer as it was, hence the size check after each throw. The name
// of 70000 characters cannot be described by the two-byte length field, which ends at 65535.
TEST(BundleWriterTest, RejectsBadInput) {
    struct Case {
        const char *name;
        std::string asset;
        BundleAssetKind kind;
        std::vector<uint8_t> data;
    } cases[] = {
        {"empty name", "", BundleAssetKind::TextAsset, bytesOf("x")},
        {"audio that is not WAV", "s", BundleAssetKind::AudioClip, PNG_HEAD},
        {"texture that is no picture", "t", BundleAssetKind::Texture, WAV_HEAD},
        {"name too long", std::string(70000, 'n'), BundleAssetKind::TextAsset, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BundleWriter writer;
        EXPECT_THROW(writer.add(c.asset, c.kind, c.data), std::runtime_error);
        EXPECT_EQ(writer.size(), 0u);
    }
    BundleWriter writer;
    writer.add("same", BundleAssetKind::TextAsset, bytesOf("1"));
    // Same name and same kind is a duplicate, even though the data differs.
    EXPECT_THROW(writer.add("same", BundleAssetKind::TextAsset, bytesOf("2")), std::runtime_error);
}

// The extension is compared without regard to case, as "Click.WAV" shows. An unlisted extension
// such as .bytes, or none at all, falls back to TextAsset.
TEST(BundleWriterTest, KindFollowsTheExtension) {
    EXPECT_EQ(BundleWriter::kindForPath("a/b/Click.WAV"), BundleAssetKind::AudioClip);
    EXPECT_EQ(BundleWriter::kindForPath("x.png"), BundleAssetKind::Texture);
    EXPECT_EQ(BundleWriter::kindForPath("x.jpeg"), BundleAssetKind::Texture);
    EXPECT_EQ(BundleWriter::kindForPath("x.jpg"), BundleAssetKind::Texture);
    EXPECT_EQ(BundleWriter::kindForPath("hero.prefab"), BundleAssetKind::ObjectTemplate);
    EXPECT_EQ(BundleWriter::kindForPath("Hotupdate_fui.bytes"), BundleAssetKind::TextAsset);
    EXPECT_EQ(BundleWriter::kindForPath("noext"), BundleAssetKind::TextAsset);
}

TEST(BundleWriterTest, WritesFilesAtomicallyAndAddsFilesByName) {
    auto dir = std::filesystem::temp_directory_path() /
               ("velmor-bundlewriter-" + std::to_string(::getpid()));
    // Clears whatever an earlier run with the same process id may have left, so the file count
    // below starts from nothing.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "note.txt", std::ios::binary) << "hello"; }
    BundleWriter writer;
    writer.addFile((dir / "note.txt").string());
    // The optional second argument replaces the file name as the asset name. That lets one file be
    // added twice without counting as a duplicate.
    writer.addFile((dir / "note.txt").string(), std::string("renamed"));
    // The failed add does not spoil the writer: the two assets added before it are still written
    // and read back below.
    EXPECT_THROW(writer.addFile((dir / "missing.txt").string()), std::runtime_error);
    // The folder "sub" does not exist yet, so writeTo has to create it.
    auto out = dir / "sub" / "out.bundle";
    writer.writeTo(out.string());
    // Nothing but the bundle is left in its folder (no temporary of the write).
    auto left = std::distance(std::filesystem::directory_iterator(dir / "sub"),
                              std::filesystem::directory_iterator());
    EXPECT_EQ(left, 1);

    std::string error;
    auto file = BundleFile::open(out.string(), error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->read(*file->find("note.txt"), error), bytesOf("hello"));
    EXPECT_EQ(file->read(*file->find("renamed"), error), bytesOf("hello"));
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace velmor::engine
