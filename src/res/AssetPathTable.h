#pragma once
// The map from asset path to record behind the resource manager's _assetConfigMapByPath: an
// open-addressing table of one-word slots, so that registering the 100,000 records of a large
// index costs one probe into a flat array each rather than one allocated node each.
//
// A slot holds the record's address with the top 16 bits of the path's hash in the address
// bits that user-space pointers leave zero, so most mismatches are told without touching the
// record. Keys are the records' own Path views, valid while the records are. Main thread only.

#include "res/AssetConfig.h"
#include "res/LargeBlock.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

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
    // and stops before the first whose Path is already in: returns how many went in. The table
    // grows at most once, before the first; the loop keeps the slots in registers.
    size_t insertRun(AssetConfig *first, const size_t *hashes, size_t count);
    // Makes room for `more` records beyond the current ones without rehashing.
    void reserve(size_t more) {
        if ((_size + more) * 2 > _capacity)
            grow(more);
    }

    // Where the slots are until the table next grows: after reserve(n), for the next n inserts.
    // A caller that parses records ahead of inserting them starts loading their slots into the
    // cache through it, without reloading the table's fields after each record it writes.
    class Slots {
    public:
        void prefetch(size_t hash) const { __builtin_prefetch(&_slots[hash & _mask], 1); }

    private:
        friend class AssetPathTable;
        Slots(const uintptr_t *slots, size_t mask) : _slots(slots), _mask(mask) {}
        const uintptr_t *_slots;
        size_t _mask;
    };
    // Only for a table that holds room (reserve), so that there are slots to point at.
    Slots slotsView() const { return Slots(slots(), _capacity - 1); }

    size_t size() const { return _size; }
    void clear();

private:
    static constexpr size_t MIN_CAPACITY = 64;
    static constexpr uint64_t MUL_A = 0xa0761d6478bd642full; // odd constants with well-spread bits
    static constexpr uint64_t MUL_B = 0xe7037ed1a0b428dbull;
    static const uint64_t SEED;
    static constexpr int TAG_SHIFT = 48;
    static constexpr uintptr_t ADDRESS_MASK = (uintptr_t(1) << TAG_SHIFT) - 1;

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

    static uintptr_t tagOf(size_t hash) { return uintptr_t(hash >> TAG_SHIFT) << TAG_SHIFT; }
    static AssetConfig *recordOf(uintptr_t slot) {
        return reinterpret_cast<AssetConfig *>(slot & ADDRESS_MASK);
    }
    void grow(size_t more);
    void rehash(size_t capacity);

    uintptr_t *slots() const { return static_cast<uintptr_t *>(_slots.get()); }

    LargeBlock _slots; // uintptr_t each, zero: empty; a power of two in number
    size_t _capacity = 0;
    size_t _size = 0; // at most half the capacity
};

} // namespace velmor
