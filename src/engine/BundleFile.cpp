/*
 * Reads the container format: a header, a table of entries and their payloads, from a file on disk
 * or from bytes in memory. Both open() and fromBytes() run checkHeader() and then parse(), which
 * validates the whole table before any payload is touched and builds the name index. Later, find()
 * picks an entry and read() fetches its stored bytes through readAt(), inflates them if needed and
 * compares the checksum. The size limits enforced by parse() are what the later allocations and
 * narrowing casts rely on. After close() the table can still be searched, but payloads can no
 * longer be read.
 */
#include "engine/BundleFile.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace velmor::engine {
namespace {

// Bounded big-endian cursor over the header and table bytes; every read checks the end.
class Cursor {
public:
    // Does not own the bytes: the vector behind them must outlive the cursor.
    Cursor(const uint8_t *data, size_t size) : _data(data), _size(size) {}

    bool u8(uint8_t &v) {
        if (_size - _pos < 1)
            return false;
        v = _data[_pos++];
        return true;
    }
    bool u16(uint16_t &v) {
        uint64_t w;
        if (!be(2, w))
            return false;
        v = static_cast<uint16_t>(w);
        return true;
    }
    bool u32(uint32_t &v) {
        uint64_t w;
        if (!be(4, w))
            return false;
        v = static_cast<uint32_t>(w);
        return true;
    }
    bool u64(uint64_t &v) { return be(8, v); }
    bool text(size_t n, std::string &out) {
        if (_size - _pos < n)
            return false;
        out.assign(reinterpret_cast<const char *>(_data + _pos), n);
        _pos += n;
        return true;
    }
    size_t remaining() const { return _size - _pos; }

private:
    // Reads n bytes, most significant first: 01 02 gives 0x0102, which is 258. The position moves
    // only after the check, so it never passes the size and the subtraction cannot wrap. A failed
    // read leaves both v and the position unchanged.
    bool be(size_t n, uint64_t &v) {
        if (_size - _pos < n)
            return false;
        v = 0;
        for (size_t i = 0; i < n; ++i)
            v = (v << 8) | _data[_pos++];
        return true;
    }

    const uint8_t *_data;
    size_t _size;
    size_t _pos = 0;
};

// The buffer grows with what the stream really gives, so a payload that claims a huge raw size
// costs memory only for the bytes it inflates to.
bool inflateExact(const std::vector<uint8_t> &in, uint64_t rawSize, std::vector<uint8_t> &out) {
    constexpr uint64_t FIRST_CHUNK = 1 << 20;
    // One byte of room past the claim: a stream that fills it gives more than it claims.
    const uint64_t cap = rawSize + 1;
    // For a claim of 3 MiB the buffer goes from 1 MiB to 2 MiB and then to 3 MiB plus one byte. A
    // claim of zero still gets one byte, so zlib has somewhere to write.
    out.assign(static_cast<size_t>(std::min<uint64_t>(cap, FIRST_CHUNK)), 0);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return false;
    zs.next_in = const_cast<Bytef *>(in.data());
    // The cast keeps the value because parse() limits the stored size to 1 GiB, which fits a
    // 32-bit count.
    zs.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    // Input that ends too early stops the loop too: once inflate() can make no progress it returns
    // Z_BUF_ERROR, not Z_OK.
    while (rc == Z_OK) {
        // A buffer full at the cap has already received rawSize + 1 bytes. Breaking out leaves rc
        // at Z_OK, so the final test fails.
        if (zs.total_out == out.size()) {
            if (out.size() == cap)
                break;
            out.resize(static_cast<size_t>(std::min<uint64_t>(cap, out.size() * 2)));
        }
        // Set again on each round, since the resize above may have moved the buffer.
        zs.next_out = out.data() + zs.total_out;
        zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
        rc = inflate(&zs, Z_NO_FLUSH);
    }
    // The stream must end exactly at rawSize: more output would not fit, less is damage.
    bool ok = rc == Z_STREAM_END && zs.total_out == rawSize && zs.avail_in == 0;
    // Must run on every path after a successful inflateInit(), which is why the loop breaks
    // instead of returning. Stored bytes left over after the end of the stream also count as
    // damage, through the avail_in test above.
    inflateEnd(&zs);
    out.resize(static_cast<size_t>(std::min<uint64_t>(zs.total_out, rawSize)));
    return ok;
}

// Checks magic and version and gives the table size, which must fit in the file.
bool checkHeader(const std::vector<uint8_t> &header, uint64_t fileSize, uint32_t &tableSize,
                 std::string &error) {
    if (header.size() < BundleFormat::HEADER_SIZE) {
        error = "truncated header";
        return false;
    }
    if (std::memcmp(header.data(), BundleFormat::MAGIC, sizeof BundleFormat::MAGIC) != 0) {
        error = "not a bundle file";
        return false;
    }
    // The version is big-endian in bytes 4 and 5, so 00 01 reads as 1.
    uint16_t version = uint16_t((header[4] << 8) | header[5]);
    if (version != BundleFormat::VERSION) {
        error = "unsupported bundle version " + std::to_string(version);
        return false;
    }
    tableSize = (uint32_t(header[12]) << 24) | (uint32_t(header[13]) << 16) |
                (uint32_t(header[14]) << 8) | uint32_t(header[15]);
    // Both callers have already refused files shorter than the header, so the subtraction cannot
    // wrap. A file of 100 bytes leaves room for a table of at most 84.
    if (tableSize > BundleFormat::MAX_TABLE_BYTES ||
        tableSize > fileSize - BundleFormat::HEADER_SIZE) {
        error = "truncated table";
        return false;
    }
    return true;
}

// The inner call gives zlib's starting value. An empty payload has the checksum 0.
uint32_t crcOf(const std::vector<uint8_t> &bytes) {
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

} // namespace

const char *bundleAssetKindName(BundleAssetKind kind) {
    switch (kind) {
    case BundleAssetKind::AudioClip:
        return "audio";
    case BundleAssetKind::Texture:
        return "texture";
    case BundleAssetKind::TextAsset:
        return "text";
    case BundleAssetKind::ObjectTemplate:
        return "template";
    }
    return "unknown";
}

// The range mirrors the values of BundleAssetKind, so a new kind needs the upper bound raised
// here, or parse() refuses its entries.
bool isBundleAssetKind(uint8_t value) {
    return value >= 1 && value <= 4;
}

std::unique_ptr<BundleFile> BundleFile::open(const std::string &path, std::string &error) {
    error.clear();
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (errno != ENOENT)
            error = std::string("cannot open: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<BundleFile> bundle(new BundleFile());
    // From here the bundle owns the handle, so each early return below closes it through the
    // destructor.
    bundle->_file = f;
    if (std::fseek(f, 0, SEEK_END) != 0) {
        error = "cannot seek";
        return nullptr;
    }
    long end = std::ftell(f);
    if (end < 0) {
        error = "cannot tell the size";
        return nullptr;
    }
    auto fileSize = static_cast<uint64_t>(end);
    std::vector<uint8_t> header;
    if (fileSize < BundleFormat::HEADER_SIZE ||
        !bundle->readAt(0, BundleFormat::HEADER_SIZE, header)) {
        error = "truncated header";
        return nullptr;
    }
    uint32_t tableSize = 0;
    if (!checkHeader(header, fileSize, tableSize, error))
        return nullptr;
    std::vector<uint8_t> table;
    if (!bundle->readAt(BundleFormat::HEADER_SIZE, tableSize, table)) {
        error = "cannot read the table";
        return nullptr;
    }
    if (!bundle->parse(header, table, fileSize, error))
        return nullptr;
    return bundle;
}

std::unique_ptr<BundleFile> BundleFile::fromBytes(std::vector<uint8_t> bytes, std::string &error) {
    error.clear();
    std::unique_ptr<BundleFile> bundle(new BundleFile());
    // The bytes move into the bundle and stay there, since readAt() serves payloads from them
    // until close().
    bundle->_memory = std::make_unique<std::vector<uint8_t>>(std::move(bytes));
    const auto &all = *bundle->_memory;
    if (all.size() < BundleFormat::HEADER_SIZE) {
        error = "truncated header";
        return nullptr;
    }
    std::vector<uint8_t> header(all.begin(), all.begin() + BundleFormat::HEADER_SIZE);
    uint32_t tableSize = 0;
    if (!checkHeader(header, all.size(), tableSize, error))
        return nullptr;
    auto tableBegin = all.begin() + BundleFormat::HEADER_SIZE;
    // checkHeader() has shown that the table fits in the bytes, so this range stays inside them.
    std::vector<uint8_t> table(tableBegin, tableBegin + tableSize);
    if (!bundle->parse(header, table, all.size(), error))
        return nullptr;
    return bundle;
}

BundleFile::~BundleFile() {
    close();
}

// May be called repeatedly; the destructor calls it as well. The entries and the name index
// survive, so find() and pointers to entries still work on a closed bundle.
void BundleFile::close() {
    if (_file)
        std::fclose(_file);
    _file = nullptr;
    _memory.reset();
}

// Fills _entries and _byName from the table, or fails with a reason at the first bad entry. Both
// callers discard the bundle on failure, so a half-built index is never used.
bool BundleFile::parse(const std::vector<uint8_t> &header, const std::vector<uint8_t> &table,
                       uint64_t fileSize, std::string &error) {
    // Skips the magic, the version and the reserved bytes. The remaining 8 bytes hold exactly the
    // two numbers read below, so those reads cannot fail.
    Cursor h(header.data() + 8, header.size() - 8);
    uint32_t count = 0, tableSize = 0;
    h.u32(count);
    h.u32(tableSize);
    if (count > BundleFormat::MAX_ENTRIES) {
        error = "too many entries";
        return false;
    }
    uint64_t dataStart = BundleFormat::HEADER_SIZE + uint64_t(tableSize);
    Cursor c(table.data(), table.size());
    std::vector<BundleEntry> entries;
    // Each entry takes at least its fixed part, so a huge count in a short table stops here.
    if (uint64_t(count) * (2 + BundleFormat::ENTRY_FIXED_SIZE) > table.size()) {
        error = "truncated table";
        return false;
    }
    // Bounded by the test above: an entry takes at least 32 bytes, 2 for the name length and 30
    // for the fixed part, so a 64-byte table reserves two at most.
    entries.reserve(count);
    uint64_t totalRaw = 0;
    for (uint32_t i = 0; i < count; ++i) {
        BundleEntry e;
        uint16_t nameLen = 0;
        uint8_t kind = 0;
        if (!c.u16(nameLen) || !c.text(nameLen, e.name) || !c.u8(kind) || !c.u8(e.flags) ||
            !c.u64(e.offset) || !c.u64(e.storedSize) || !c.u64(e.rawSize) || !c.u32(e.crc32)) {
            error = "truncated table";
            return false;
        }
        std::string where = "entry " + std::to_string(i) + ": ";
        if (!isBundleAssetKind(kind)) {
            error = where + "unknown asset kind " + std::to_string(kind);
            return false;
        }
        e.kind = static_cast<BundleAssetKind>(kind);
        if ((e.flags & ~BundleFormat::KNOWN_FLAGS) != 0) {
            error = where + "unknown flags";
            return false;
        }
        // The offset is checked before it is subtracted, and nothing is added, so huge values
        // cannot wrap. In a 100-byte file, offset 90 with 20 stored bytes fails because 20 > 10;
        // offset 100 passes with an empty payload. Entries may share or overlap payload bytes.
        if (e.offset < dataStart || e.offset > fileSize || e.storedSize > fileSize - e.offset) {
            error = where + "payload outside the file";
            return false;
        }
        if (e.rawSize > BundleFormat::MAX_ASSET_BYTES ||
            e.storedSize > BundleFormat::MAX_ASSET_BYTES ||
            (!e.compressed() && e.rawSize != e.storedSize)) {
            error = where + "bad payload size";
            return false;
        }
        // The sum cannot overflow: each size is at most 1 GiB, and the loop stops once the total
        // passes 2 GiB.
        totalRaw += e.rawSize;
        if (totalRaw > BundleFormat::MAX_TOTAL_RAW_BYTES) {
            error = where + "the entries would inflate to more than " +
                    std::to_string(BundleFormat::MAX_TOTAL_RAW_BYTES) + " bytes";
            return false;
        }
        entries.push_back(std::move(e));
    }
    // The index holds views into the names, so it is built only once the entries are in their
    // final place. Views taken while the vector was still growing could dangle after a
    // reallocation.
    _entries = std::move(entries);
    _byName.reserve(_entries.size());
    for (size_t i = 0; i < _entries.size(); ++i) {
        const auto &e = _entries[i];
        // One name may appear once per kind: a texture and a text asset can both be called "logo",
        // but two textures cannot.
        auto [first, last] = _byName.equal_range(e.name);
        for (auto it = first; it != last; ++it) {
            if (_entries[it->second].kind == e.kind) {
                error = "duplicate entry " + e.name + " (" + bundleAssetKindName(e.kind) + ")";
                return false;
            }
        }
        _byName.emplace(std::string_view(_entries[i].name), i);
    }
    return true;
}

// The result points into _entries, so it stays valid as long as this BundleFile lives. Null means
// no entry matches.
const BundleEntry *BundleFile::find(std::string_view name,
                                    std::optional<BundleAssetKind> kind) const {
    auto [first, last] = _byName.equal_range(name);
    const BundleEntry *best = nullptr;
    for (auto it = first; it != last; ++it) {
        const BundleEntry &e = _entries[it->second];
        if (kind && e.kind != *kind)
            continue;
        // Without a kind, the earliest entry in table order wins, whatever the hash order.
        if (!best || &e < best)
            best = &e;
    }
    return best;
}

bool BundleFile::readAt(uint64_t offset, uint64_t size, std::vector<uint8_t> &out) {
    if (_memory) {
        // Compares against what is left after the offset, so offset + size is never computed and
        // cannot overflow.
        if (offset > _memory->size() || size > _memory->size() - offset)
            return false;
        out.assign(_memory->begin() + offset, _memory->begin() + offset + size);
        return true;
    }
    // fseek() takes a long, so an offset beyond its range is refused instead of being cut short by
    // the cast.
    if (!_file || offset > uint64_t(std::numeric_limits<long>::max()))
        return false;
    if (std::fseek(_file, static_cast<long>(offset), SEEK_SET) != 0)
        return false;
    out.resize(size);
    // An empty payload succeeds without calling fread(). A short read returns false, with the
    // output already resized.
    return size == 0 || std::fread(out.data(), 1, size, _file) == size;
}

// Takes an entry of this same bundle: its offset and sizes are used as parse() checked them,
// without another look.
std::optional<std::vector<uint8_t>> BundleFile::read(const BundleEntry &entry, std::string &error) {
    std::vector<uint8_t> stored;
    if (!isOpen()) {
        error = "bundle is closed";
        return std::nullopt;
    }
    if (!readAt(entry.offset, entry.storedSize, stored)) {
        error = entry.name + ": cannot read the payload";
        return std::nullopt;
    }
    std::vector<uint8_t> raw;
    if (entry.compressed()) {
        if (!inflateExact(stored, entry.rawSize, raw)) {
            error = entry.name + ": damaged compressed payload";
            return std::nullopt;
        }
    } else {
        raw = std::move(stored);
    }
    // The checksum covers the raw bytes, so one test serves both storage forms, after any
    // inflating.
    if (crcOf(raw) != entry.crc32) {
        error = entry.name + ": checksum mismatch";
        return std::nullopt;
    }
    return raw;
}

} // namespace velmor::engine
