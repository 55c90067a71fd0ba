/*
 * Feeds the bundle reader damaged, oversized and closed inputs and checks that it refuses them
 * with an error text. Most tests build a small bundle in memory, patch chosen bytes at offsets
 * computed from the entry layout, and parse the result. Damage to the header or table makes the
 * whole file unreadable, whereas damage to a payload is noticed on reading and costs that one
 * asset. The offset constants have to follow the format written by BundleWriter, or the patches
 * land in the wrong fields.
 */
#include "engine/BundleFile.h"
#include "engine/BundleWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace velmor::engine {
namespace {

std::vector<uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

// Bundle with one text asset "a" = "hi" (stored) and one "z" = 300 x 'q' (compressed).
std::vector<uint8_t> sample(bool compress = false) {
    // Both payloads follow the table in the order they were added, so the bytes of "z" end the
    // file. The damage cases below count back from the end on that basis.
    BundleWriter writer({compress});
    writer.add("a", BundleAssetKind::TextAsset, bytesOf("hi"));
    writer.add("z", BundleAssetKind::TextAsset, std::vector<uint8_t>(300, 'q'));
    return writer.build();
}

constexpr size_t FIRST_ENTRY = BundleFormat::HEADER_SIZE;
// An entry starts with a two-byte name length and the name itself. The constants after this one
// hold for a one-letter name only.
constexpr size_t FIRST_KIND = FIRST_ENTRY + 2 + 1; // after the name "a"
constexpr size_t FIRST_FLAGS = FIRST_KIND + 1;
constexpr size_t FIRST_OFFSET = FIRST_FLAGS + 1;
constexpr size_t FIRST_STORED = FIRST_OFFSET + 8;
constexpr size_t FIRST_RAW = FIRST_STORED + 8;

// Writes the value with its highest byte first: 300 is 0x012C, so the last two of the eight bytes
// become 01 and 2C.
void putU64(std::vector<uint8_t> &b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * (7 - i)));
}

TEST(BundleFileTest, RejectsDamagedHeadersAndTables) {
    // Each case breaks one rule of an otherwise valid bundle. The huge stored size is 2^64 - 3, so
    // adding it to the offset wraps round to a small number, and a bounds check on the plain sum
    // would let it pass. The offset of b.size() - 1 leaves room for one byte of a two-byte
    // payload. The rename makes two entries share name and kind, as the name of "z" starts 33 + 2
    // bytes after the first entry.
    struct Case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> damage;
    } cases[] = {
        {"empty file", [](auto &b) { b.clear(); }},
        {"short header", [](auto &b) { b.resize(10); }},
        {"other magic", [](auto &b) { b[0] = 'X'; }},
        {"other version", [](auto &b) { b[5] = 2; }},
        {"table larger than the file", [](auto &b) { b[12] = 0x7F; }},
        {"count larger than the table", [](auto &b) { b[10] = 0x10; }},
        {"count above the limit", [](auto &b) { b[8] = 0x7F; }},
        {"table cut inside an entry", [](auto &b) { b[15] -= 1; }},
        {"unknown kind", [](auto &b) { b[FIRST_KIND] = 9; }},
        {"unknown flag", [](auto &b) { b[FIRST_FLAGS] = 0x80; }},
        {"payload past the end", [](auto &b) { putU64(b, FIRST_OFFSET, b.size() - 1); }},
        {"payload inside the table", [](auto &b) { putU64(b, FIRST_OFFSET, 4); }},
        {"huge stored size", [](auto &b) { putU64(b, FIRST_STORED, ~0ull - 2); }},
        {"sizes differ without compression", [](auto &b) { putU64(b, FIRST_RAW, 3); }},
        {"duplicate name and kind",
         [](auto &b) { b[FIRST_ENTRY + 2 + 1 + 30 + 2] = 'a'; }}, // rename "z" to "a"
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh bundle, so damage never adds up.
        auto bytes = sample();
        c.damage(bytes);
        std::string error;
        EXPECT_EQ(BundleFile::fromBytes(bytes, error), nullptr);
        EXPECT_FALSE(error.empty());
    }
}

TEST(BundleFileTest, DamagedPayloadFailsOnlyThatAsset) {
    struct Case {
        const char *name;
        bool compress;
        // Without compression "z" fills the last 300 bytes, so b.size() - 301 is the final byte of
        // "hi". With compression, b.size() - 5 lies inside the compressed data of "z".
        std::function<void(std::vector<uint8_t> &)> damage;
        const char *asset;
    } cases[] = {
        {"flipped stored byte", false, [](auto &b) { b[b.size() - 301] ^= 1; }, "a"},
        {"flipped compressed byte", true, [](auto &b) { b[b.size() - 5] ^= 0x55; }, "z"},
        {"wrong raw size", true,
         [](auto &b) {
             // the second entry's raw size field
             size_t second = FIRST_ENTRY + 2 + 1 + 30;
             // Skips the name length and name (2 + 1), kind and flags (2), then offset and stored
             // size (16) to reach the raw size, which now claims 299 where the data inflates to
             // 300.
             putU64(b, second + 2 + 1 + 2 + 16, 299);
         },
         "z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = sample(c.compress);
        c.damage(bytes);
        std::string error;
        auto file = BundleFile::fromBytes(bytes, error);
        // Opening succeeds despite the damage, since payloads are checked when they are read.
        ASSERT_TRUE(file) << error;
        EXPECT_FALSE(file->read(*file->find(c.asset), error).has_value());
        EXPECT_NE(error.find(c.asset), std::string::npos) << error;
        // The undamaged asset has to stay readable from the same file object, even after a failed
        // read.
        const char *other = std::string_view(c.asset) == "a" ? "z" : "a";
        EXPECT_TRUE(file->read(*file->find(other), error).has_value()) << error;
    }
}

TEST(BundleFileTest, EntriesThatWouldInflateBeyondTheBundleLimitTogetherAreRefused) {
    // Entries that each claim a large raw size for one small shared payload: one by one within
    // the asset limit, together far beyond what a bundle may inflate to.
    struct Case {
        int entries;
        bool accepted;
    } cases[] = {{1, true}, {2, true}, {3, false}, {8, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entries);
        // Compression has to be on: for uncompressed entries a raw size that differs from the
        // stored size is refused outright, and the total limit would not be reached.
        BundleWriter writer({true});
        for (int i = 0; i < c.entries; ++i)
            writer.add(std::string(1, char('a' + i)), BundleAssetKind::TextAsset,
                       std::vector<uint8_t>(300, 'q'));
        auto bytes = writer.build();
        // Adds up to 33 bytes: name length, name, kind, flags, offset, stored size, raw size and
        // four closing bytes.
        constexpr size_t ENTRY = 2 + 1 + 1 + 1 + 8 + 8 + 8 + 4; // one-letter name
        for (int i = 0; i < c.entries; ++i) {
            size_t entry = FIRST_ENTRY + i * ENTRY;
            // Every entry points at the first payload and claims 1 GiB.
            for (int k = 0; k < 8; ++k)
                bytes[entry + 5 + k] = bytes[FIRST_ENTRY + 5 + k];
            // With 1 GiB claimed per entry, two entries still pass and the third takes the total
            // over the limit. The raw size sits 21 bytes into the entry: 2 + 1 + 1 + 1 + 8 + 8.
            putU64(bytes, entry + 21, BundleFormat::MAX_ASSET_BYTES);
        }
        std::string error;
        auto file = BundleFile::fromBytes(bytes, error);
        EXPECT_EQ(file != nullptr, c.accepted) << error;
        if (!c.accepted)
            EXPECT_NE(error.find("inflate to more than"), std::string::npos) << error;
        else
            EXPECT_FALSE(file->read(*file->find("a"), error).has_value())
                << "the claimed size does not match: nothing is inflated past it";
    }
}

TEST(BundleFileTest, MissingFileHasNoErrorTextButUnreadableOneHas) {
    // The old text must be cleared, because an empty error is how a caller tells a missing file
    // from a damaged one.
    std::string error = "stale";
    EXPECT_EQ(BundleFile::open("/nonexistent-dir/none.bundle", error), nullptr);
    EXPECT_EQ(error, "");
    auto dir = std::filesystem::temp_directory_path() /
               ("velmor-bundlefile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "junk.bundle") << "not a bundle at all"; }
    EXPECT_EQ(BundleFile::open((dir / "junk.bundle").string(), error), nullptr);
    EXPECT_EQ(error, "not a bundle file");
    std::filesystem::remove_all(dir);
}

TEST(BundleFileTest, ClosedFileReadsNothing) {
    std::string error;
    auto file = BundleFile::fromBytes(sample(), error);
    ASSERT_TRUE(file);
    // Copied by value, so the entry stays usable whatever close() does to the table it came from.
    const BundleEntry entry = *file->find("a");
    file->close();
    EXPECT_FALSE(file->isOpen());
    EXPECT_FALSE(file->read(entry, error).has_value());
}

} // namespace
} // namespace velmor::engine
