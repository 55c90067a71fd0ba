#pragma once
// The map from asset path to record behind the resource manager's _assetConfigMapByPath: an
// open-addressing table of 4-byte slots, so that registering the 100,000 records of a large
// index costs one probe into a flat array of a megabyte each rather than one allocated node
// each.
//
// A slot holds the record's number (its place in the order of insertion, plus one) in its low
// bits and the top bits of the path's hash above them, so most mismatches are told without
// touching the record; a directory of runs of consecutive records turns a number back into the
// record. Keys are the records' own Path views, valid while the records are. Main thread only.

#include "res/AssetConfig.h"
#include "res/LargeBlock.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace velmor {

class AssetPathTable {
public:
    // Sixteen bytes a step folded by a 64x64->128-bit multiply, whose two halves are xored so
    // that the low bits that pick a slot depend on every input bit; a seed drawn once per
    // process keeps a hostile index from choosing paths that all land on one slot. Inline: it
    // runs once per record of every index, and a path is a few dozen bytes.
    static size_t hashOf(std::string_view path) {
        const char *p = path.data();
        size_t n = path.size();
        uint64_t h = SEED ^ (n * MUL_A);
        for (; n > 32; n -= 32, p += 32)
            h = fold(load64(p) ^ MUL_A ^ h, load64(p + 8) ^ MUL_B) ^
                fold(load64(p + 16) ^ MUL_B ^ h, load64(p + 24) ^ MUL_A);
        if (n > 16) { // the last 17..32 bytes, the two halves overlapping when fewer than 32
            h = fold(load64(p) ^ MUL_A ^ h, load64(p + 8) ^ MUL_B);
            p += n - 16;
            n = 16;
        }
        uint64_t a = 0, b = 0;
        if (n >= 8) { // the last 8..16 bytes, the two words overlapping when fewer than 16
            a = load64(p);
            b = load64(p + n - 8);
        } else if (n >= 4) {
            a = load32(p);
            b = load32(p + n - 4);
        } else if (n > 0) {
            a = (uint64_t(uint8_t(p[0])) << 16) | (uint64_t(uint8_t(p[n / 2])) << 8) |
                uint8_t(p[n - 1]);
        }
        return fold(a ^ MUL_A ^ h, b ^ MUL_B ^ path.size());
    }

    AssetConfig *find(std::string_view path) const { return find(path, hashOf(path)); }
    AssetConfig *find(std::string_view path, size_t hash) const;
    // False (and nothing changes) when a record with the same Path is already in. `hash` is
    // hashOf(record->Path); callers that computed it ahead pass it in.
    bool insert(AssetConfig *record, size_t hash) { return insertRun(record, &hash, 1) == 1; }
    bool insert(AssetConfig *record) { return insert(record, hashOf(record->Path)); }
    // Inserts the `count` records from `first` on, in order, each with its hash from `hashes`,
    // and stops before the first whose Path is already in (or repeats one before it in the
    // run): returns how many went in. The table grows at most once, before the first.
    size_t insertRun(AssetConfig *first, const size_t *hashes, size_t count);
    // Makes room for `more` records beyond the current ones without rehashing. Throws
    // std::bad_alloc when the table would outgrow what its slots can number.
    void reserve(size_t more) {
        if (more > MAX_RECORDS - _size)
            throw std::bad_alloc();
        if ((_size + more) * 2 > _capacity)
            grow(more);
    }

    size_t size() const { return _size; }
    // Slots, a power of two: at least twice the records, at least MIN_CAPACITY once used.
    size_t capacity() const { return _capacity; }
    void clear();

    // A slot numbers at most half its table's slots, in 32 bits.
    static constexpr size_t MAX_RECORDS = size_t(1) << 31;
    // An insert looks at this many slots from the path's home slot at once.
    static constexpr size_t WINDOW = 4;

private:
    static constexpr size_t MIN_CAPACITY = 64;
    static constexpr uint64_t MUL_A = 0xa0761d6478bd642full; // odd constants with well-spread bits
    static constexpr uint64_t MUL_B = 0xe7037ed1a0b428dbull;
    static const uint64_t SEED;
    // How many records ahead an insert starts loading its slots.
    static constexpr size_t PREFETCH_AHEAD = 16;

    // Records numbered from `first` on lie at consecutive addresses from `records`.
    struct Segment {
        size_t first;
        AssetConfig *records;
    };

    static uint64_t fold(uint64_t a, uint64_t b) {
        unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        return uint64_t(product) ^ uint64_t(product >> 64);
    }
    static uint64_t load64(const char *p) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        return word;
    }
    static uint64_t load32(const char *p) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        return word;
    }

    // The number bits of a slot are those that pick a slot; the tag is the hash's top bits
    // above them.
    uint32_t numberMask() const { return uint32_t(_capacity - 1); }
    uint32_t tagOf(size_t hash) const { return uint32_t(uint64_t(hash) >> 32) & ~numberMask(); }
    AssetConfig *recordAt(size_t number) const;
    AssetConfig *recordOf(uint32_t slot) const { return recordAt((slot & numberMask()) - 1); }
    // Out of line: the insert loop then keeps its values in registers.
    [[gnu::noinline]] bool samePath(uint32_t slot, const AssetConfig *record) const;
    // Where a record with this hash and tag goes, slot by slot: an empty slot, or SIZE_MAX
    // when its Path is in.
    [[gnu::noinline]] size_t placeSlowly(size_t hash, uint32_t tag,
                                         const AssetConfig *record) const;
    // Numbers the records from `first` on from the next free number.
    void addSegment(AssetConfig *first);
    void grow(size_t more);
    // Builds the slots anew at `capacity`, hashing every path again.
    void rehash(size_t capacity);

    uint32_t *slots() const { return static_cast<uint32_t *>(_slots.get()); }

    LargeBlock _slots; // uint32_t each, zero: empty
    size_t _capacity = 0;
    size_t _size = 0;               // records numbered 0 .. _size-1, at most half the capacity
    std::vector<Segment> _segments; // by first number
};

} // namespace velmor
