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
#include <functional>
#include <memory>
#include <string_view>

namespace velmor {

class AssetPathTable {
public:
    // Eight bytes a step with a multiply-xorshift, then a full avalanche, so the low bits that
    // pick a slot depend on every byte. Inline: it runs once per record of every index.
    static size_t hashOf(std::string_view path) { return std::hash<std::string_view>{}(path); }

    AssetConfig *find(std::string_view path) const { return find(path, hashOf(path)); }
    AssetConfig *find(std::string_view path, size_t hash) const;
    // False (and nothing changes) when a record with the same Path is already in. `hash` is
    // hashOf(record->Path); callers that computed it ahead pass it in.
    bool insert(AssetConfig *record, size_t hash);
    bool insert(AssetConfig *record) { return insert(record, hashOf(record->Path)); }
    // Makes room for `more` records beyond the current ones without rehashing.
    void reserve(size_t more);
    // Starts loading the slot of a hash into the cache ahead of its insert.
    void prefetch(size_t hash) const {
        if (_capacity)
            __builtin_prefetch(&slots()[hash & (_capacity - 1)], 1);
    }

    size_t size() const { return _size; }
    void clear();

private:
    static constexpr size_t MIN_CAPACITY = 64;
    static constexpr int TAG_SHIFT = 48;
    static constexpr uintptr_t ADDRESS_MASK = (uintptr_t(1) << TAG_SHIFT) - 1;

    static uintptr_t tagOf(size_t hash) { return uintptr_t(hash >> TAG_SHIFT) << TAG_SHIFT; }
    static AssetConfig *recordOf(uintptr_t slot) {
        return reinterpret_cast<AssetConfig *>(slot & ADDRESS_MASK);
    }
    size_t slotOf(size_t hash) const { return hash & (_capacity - 1); }
    void rehash(size_t capacity);
    void place(uintptr_t slot);

    uintptr_t *slots() const { return static_cast<uintptr_t *>(_slots.get()); }

    LargeBlock _slots; // uintptr_t each, zero: empty; a power of two in number
    size_t _capacity = 0;
    size_t _size = 0; // at most half the capacity
};

} // namespace velmor
