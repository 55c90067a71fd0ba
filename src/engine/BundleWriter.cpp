/*
 * Collects named assets in memory and serialises them as one bundle: header, table of entries,
 * then the payloads back to back in table order. Files and raw bytes both enter through add(),
 * which checks them before storing them. build() works out checksums and compression first,
 * because the table size and every payload offset must be known before the table is written.
 * writeTo() builds the complete image in memory before it touches the output path.
 */
#include "engine/BundleWriter.h"

#include "engine/Files.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace velmor::engine {
namespace {

// Appends the low `bytes` bytes of v, most significant first: 0x0102 with a width of 2 gives 01
// 02. Higher bits are dropped silently, so callers keep v within the width.
void putBE(std::vector<uint8_t> &out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The size test runs first, so memcmp never reads past the end of a short payload.
bool startsWith(const std::vector<uint8_t> &data, const char *magic, size_t n, size_t at = 0) {
    return data.size() >= at + n && std::memcmp(data.data() + at, magic, n) == 0;
}

void checkPayload(const std::string &name, BundleAssetKind kind, const std::vector<uint8_t> &data) {
    switch (kind) {
    case BundleAssetKind::AudioClip:
        // Bytes 4 to 7 hold the RIFF chunk size, which differs between files, so they are skipped.
        // Fewer than 12 bytes always fail.
        if (!startsWith(data, "RIFF", 4) || !startsWith(data, "WAVE", 4, 8))
            throw std::runtime_error(name + ": an audio clip must be a WAV file");
        break;
    case BundleAssetKind::Texture:
        if (!startsWith(data, "\x89PNG\r\n\x1a\n", 8) && !startsWith(data, "\xFF\xD8\xFF", 3))
            throw std::runtime_error(name + ": a texture must be a PNG or JPEG file");
        break;
    case BundleAssetKind::TextAsset:
    case BundleAssetKind::ObjectTemplate:
        break;
    }
}

std::vector<uint8_t> deflateAll(const std::vector<uint8_t> &in) {
    // `bound` goes into compress2 as the buffer's capacity and comes back as the length actually
    // used, hence the resize afterwards.
    uLongf bound = compressBound(static_cast<uLong>(in.size()));
    std::vector<uint8_t> out(bound);
    if (compress2(out.data(), &bound, in.data(), static_cast<uLong>(in.size()), 9) != Z_OK)
        throw std::runtime_error("compression failed");
    out.resize(bound);
    return out;
}

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

void BundleWriter::add(const std::string &name, BundleAssetKind kind, std::vector<uint8_t> data,
                       bool preloadAudio) {
    if (name.empty())
        throw std::runtime_error("an asset name must not be empty");
    if (name.size() > BundleFormat::MAX_NAME_BYTES)
        throw std::runtime_error(name.substr(0, 40) + "...: asset name too long");
    if (data.size() > BundleFormat::MAX_ASSET_BYTES)
        throw std::runtime_error(name + ": asset too large");
    // Name and kind together form the key, so a texture and a text asset may share a name.
    for (const auto &a : _assets) {
        if (a.name == name && a.kind == kind)
            throw std::runtime_error("duplicate asset " + name + " (" + bundleAssetKindName(kind) +
                                     ")");
    }
    checkPayload(name, kind, data);
    uint8_t flags = 0;
    if (kind == BundleAssetKind::AudioClip && preloadAudio)
        flags |= BundleFormat::FLAG_PRELOAD_AUDIO;
    // Reached only after every check has passed, so a rejected asset leaves the list as it was.
    _assets.push_back({name, kind, flags, std::move(data)});
}

void BundleWriter::addFile(const std::string &path, std::optional<std::string> name,
                           std::optional<BundleAssetKind> kind, bool preloadAudio) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path + ": cannot read");
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::runtime_error(path + ": read error");
    std::string assetName = name ? *name : std::filesystem::path(path).filename().string();
    // A kind not given comes from the path's extension, even when the caller supplies a different
    // asset name.
    add(assetName, kind ? *kind : kindForPath(path), std::move(data), preloadAudio);
}

BundleAssetKind BundleWriter::kindForPath(const std::string &path) {
    std::string ext = lower(std::filesystem::path(path).extension().string());
    if (ext == ".wav")
        return BundleAssetKind::AudioClip;
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg")
        return BundleAssetKind::Texture;
    if (ext == ".prefab" || ext == ".template")
        return BundleAssetKind::ObjectTemplate;
    return BundleAssetKind::TextAsset;
}

std::vector<uint8_t> BundleWriter::build() const {
    struct Stored {
        // Points into _assets, which stays unchanged while build() runs.
        const Asset *asset;
        uint8_t flags;
        std::vector<uint8_t> compressed; // empty when stored as is
        uint32_t crc;
    };
    std::vector<Stored> stored;
    stored.reserve(_assets.size());
    size_t tableSize = 0;
    for (const auto &a : _assets) {
        Stored s{&a, a.flags, {}, 0};
        // Taken over the original bytes, before compression, so it describes the unpacked payload.
        s.crc = static_cast<uint32_t>(
            crc32(crc32(0L, Z_NULL, 0), a.data.data(), static_cast<uInt>(a.data.size())));
        if (_options.compress && !a.data.empty()) {
            auto z = deflateAll(a.data);
            // Compression must win strictly: 100 bytes that deflate to 100 are stored as they are,
            // with the zlib flag clear.
            if (z.size() < a.data.size()) {
                s.compressed = std::move(z);
                s.flags |= BundleFormat::FLAG_ZLIB;
            }
        }
        // The 2 is the name's length prefix. ENTRY_FIXED_SIZE has to equal the fields written
        // after the name below, 1 + 1 + 8 + 8 + 8 + 4 = 30 bytes, or every offset is wrong.
        tableSize += 2 + a.name.size() + BundleFormat::ENTRY_FIXED_SIZE;
        stored.push_back(std::move(s));
    }
    if (tableSize > BundleFormat::MAX_TABLE_BYTES)
        throw std::runtime_error("table too large");

    uint64_t total = BundleFormat::HEADER_SIZE + tableSize;
    for (const auto &s : stored)
        total += s.compressed.empty() ? s.asset->data.size() : s.compressed.size();
    std::vector<uint8_t> out;
    out.reserve(total);
    for (char c : BundleFormat::MAGIC)
        out.push_back(static_cast<uint8_t>(c));
    putBE(out, BundleFormat::VERSION, 2);
    putBE(out, 0, 2);
    putBE(out, _assets.size(), 4);
    putBE(out, tableSize, 4);
    // Offsets count from the start of the bundle. If the first payload takes 10 bytes, the second
    // entry's offset is 10 higher.
    uint64_t offset = BundleFormat::HEADER_SIZE + tableSize;
    for (const auto &s : stored) {
        const auto &payload = s.compressed.empty() ? s.asset->data : s.compressed;
        putBE(out, s.asset->name.size(), 2);
        out.insert(out.end(), s.asset->name.begin(), s.asset->name.end());
        out.push_back(static_cast<uint8_t>(s.asset->kind));
        out.push_back(s.flags);
        putBE(out, offset, 8);
        putBE(out, payload.size(), 8);
        // The original size follows the stored size; the two are equal for an uncompressed entry.
        putBE(out, s.asset->data.size(), 8);
        putBE(out, s.crc, 4);
        offset += payload.size();
    }
    // Must walk the same order and make the same choice of bytes as the table loop, since the
    // offsets already written depend on both.
    for (const auto &s : stored) {
        const auto &payload = s.compressed.empty() ? s.asset->data : s.compressed;
        out.insert(out.end(), payload.begin(), payload.end());
    }
    return out;
}

void BundleWriter::writeTo(const std::string &path, Files::Durability durability) const {
    // Built first, so an exception here leaves an existing file at `path` untouched.
    std::vector<uint8_t> bytes = build();
    if (!Files::replace(path, std::as_bytes(std::span(bytes)), durability))
        throw std::runtime_error(path + ": cannot write: " + std::strerror(errno));
}

} // namespace velmor::engine
