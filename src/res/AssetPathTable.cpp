#include "res/AssetPathTable.h"

#include <cstdlib>
#include <new>

namespace velmor {

AssetConfig *AssetPathTable::find(std::string_view path, size_t hash) const {
    if (!_capacity)
        return nullptr;
    uintptr_t tag = tagOf(hash);
    for (size_t i = slotOf(hash);; i = (i + 1) & (_capacity - 1)) {
        uintptr_t slot = slots()[i];
        if (!slot)
            return nullptr;
        if ((slot & ~ADDRESS_MASK) == tag && recordOf(slot)->Path == path)
            return recordOf(slot);
    }
}

bool AssetPathTable::insert(AssetConfig *record, size_t hash) {
    // Addresses above 48 bits (not seen on the platforms we build for) would collide with the
    // tag; such a record is refused loudly rather than stored corrupted.
    if (reinterpret_cast<uintptr_t>(record) & ~ADDRESS_MASK)
        throw std::bad_alloc();
    reserve(1);
    uintptr_t tag = tagOf(hash);
    for (size_t i = slotOf(hash);; i = (i + 1) & (_capacity - 1)) {
        uintptr_t slot = slots()[i];
        if (!slot) {
            slots()[i] = reinterpret_cast<uintptr_t>(record) | tag;
            ++_size;
            return true;
        }
        if ((slot & ~ADDRESS_MASK) == tag && recordOf(slot)->Path == record->Path)
            return false;
    }
}

void AssetPathTable::reserve(size_t more) {
    size_t needed = (_size + more) * 2;
    if (needed <= _capacity)
        return;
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
    for (size_t i = 0; i < oldCapacity; ++i)
        if (oldSlots[i])
            place(oldSlots[i]);
}

void AssetPathTable::place(uintptr_t slot) {
    // The slot keeps only part of the hash, so growing hashes each path again.
    AssetConfig *record = recordOf(slot);
    size_t hash = hashOf(record->Path);
    size_t i = slotOf(hash);
    while (slots()[i])
        i = (i + 1) & (_capacity - 1);
    slots()[i] = reinterpret_cast<uintptr_t>(record) | tagOf(hash);
}

void AssetPathTable::clear() {
    _slots.reset();
    _capacity = 0;
    _size = 0;
}

} // namespace velmor
