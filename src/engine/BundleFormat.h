#pragma once
// On-disk layout of a bundle file (docs/bundle.md): a header, a table of entries, then the
// payloads. Shared by the reader (BundleFile) and the writer (BundleWriter) so both agree on
// every constant.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::engine {

// What an entry's payload holds, and so which engine object loading it makes.
enum class BundleAssetKind : uint8_t {
    AudioClip = 1,      // a RIFF/WAVE file with PCM samples
    Texture = 2,        // a PNG or JPEG picture
    TextAsset = 3,      // arbitrary bytes
    ObjectTemplate = 4, // an object template description
};

const char *bundleAssetKindName(BundleAssetKind kind);
bool isBundleAssetKind(uint8_t value);

struct BundleFormat {
    static constexpr char MAGIC[4] = {'V', 'B', 'N', 'D'};
    static constexpr uint16_t VERSION = 1;
    // magic, version, reserved, entry count, table size
    static constexpr size_t HEADER_SIZE = 16;
    static constexpr size_t MAX_NAME_BYTES = 65535;
    // Reader limits: a damaged or hostile file must not make us allocate without bound.
    static constexpr uint32_t MAX_ENTRIES = 1u << 20;
    static constexpr uint32_t MAX_TABLE_BYTES = 64u << 20;
    static constexpr uint64_t MAX_ASSET_BYTES = 1ull << 30;
    // What all entries of one bundle may inflate to together: entries that share one small
    // compressed payload must not add up to gigabytes.
    static constexpr uint64_t MAX_TOTAL_RAW_BYTES = 2ull << 30;
    // Entry flags.
    static constexpr uint8_t FLAG_PRELOAD_AUDIO = 0x01; // audio data loads with the clip
    static constexpr uint8_t FLAG_ZLIB = 0x02;          // payload is one zlib stream
    static constexpr uint8_t KNOWN_FLAGS = FLAG_PRELOAD_AUDIO | FLAG_ZLIB;
    // Fixed part of a table entry after its name: kind, flags, offset, stored size, raw size, crc.
    static constexpr size_t ENTRY_FIXED_SIZE = 1 + 1 + 8 + 8 + 8 + 4;
};

// One row of the table, as read from or written to a file.
struct BundleEntry {
    std::string name;
    BundleAssetKind kind = BundleAssetKind::TextAsset;
    uint8_t flags = 0;
    uint64_t offset = 0;     // from the start of the file
    uint64_t storedSize = 0; // bytes in the file
    uint64_t rawSize = 0;    // bytes after inflating (equal to storedSize without FLAG_ZLIB)
    uint32_t crc32 = 0;      // of the raw bytes

    bool preloadsAudio() const { return (flags & BundleFormat::FLAG_PRELOAD_AUDIO) != 0; }
    bool compressed() const { return (flags & BundleFormat::FLAG_ZLIB) != 0; }
};

} // namespace velmor::engine
