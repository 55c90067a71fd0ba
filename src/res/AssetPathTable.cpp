#include "res/AssetPathTable.h"

#include <chrono>
#include <new>
#include <random>

namespace velmor {

// Drawn before main, once per process; nothing hashes a path during static initialisation.
const uint64_t AssetPathTable::SEED = [] {
    uint64_t seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        seed ^= (uint64_t(device()) << 32) | device();
    } catch (const std::exception &) {
        // No entropy source: the clock alone still differs from run to run.
    }
    return seed;
}();

AssetConfig *AssetPathTable::find(std::string_view path, size_t hash) const {
    if (!_capacity)
        return nullptr;
    const uintptr_t tag = tagOf(hash);
    const size_t mask = _capacity - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        uintptr_t slot = slots()[i];
        if (!slot)
            return nullptr;
        if ((slot & ~ADDRESS_MASK) == tag && recordOf(slot)->Path == path)
            return recordOf(slot);
    }
}

size_t AssetPathTable::insertRun(AssetConfig *first, const size_t *hashes, size_t count) {
    reserve(count);
    uintptr_t *table = slots();
    const size_t mask = _capacity - 1;
    size_t done = 0;
    for (; done < count; ++done) {
        AssetConfig *record = first + done;
        // Addresses above 48 bits (not seen on the platforms we build for) would collide with
        // the tag; such a record is refused loudly rather than stored corrupted.
        if (reinterpret_cast<uintptr_t>(record) & ~ADDRESS_MASK)
            throw std::bad_alloc();
        const uintptr_t tag = tagOf(hashes[done]);
        size_t i = hashes[done] & mask;
        for (;; i = (i + 1) & mask) {
            uintptr_t slot = table[i];
            if (!slot)
                break;
            if ((slot & ~ADDRESS_MASK) == tag && recordOf(slot)->Path == record->Path) {
                _size += done;
                return done;
            }
        }
        table[i] = reinterpret_cast<uintptr_t>(record) | tag;
    }
    _size += done;
    return done;
}

void AssetPathTable::grow(size_t more) {
    size_t needed = (_size + more) * 2;
    size_t capacity = _capacity ? _capacity : MIN_CAPACITY;
    while (capacity < needed)
        capacity *= 2;
    rehash(capacity);
}

void AssetPathTable::rehash(size_t capacity) {
    LargeBlock old = std::move(_slots);
    size_t oldCapacity = _capacity;
    _slots = allocateLargeBlock(capacity * sizeof(uintptr_t), true);
    _capacity = capacity;
    const auto *oldSlots = static_cast<const uintptr_t *>(old.get());
    const size_t mask = capacity - 1;
    for (size_t from = 0; from < oldCapacity; ++from) {
        if (!oldSlots[from])
            continue;
        // The slot keeps only part of the hash, so growing hashes each path again.
        AssetConfig *record = recordOf(oldSlots[from]);
        size_t hash = hashOf(record->Path);
        size_t i = hash & mask;
        while (slots()[i])
            i = (i + 1) & mask;
        slots()[i] = reinterpret_cast<uintptr_t>(record) | tagOf(hash);
    }
}

void AssetPathTable::clear() {
    _slots.reset();
    _capacity = 0;
    _size = 0;
}

} // namespace velmor
