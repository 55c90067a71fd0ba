#include "res/AssetPathTable.h"

#include <algorithm>
#include <chrono>
#include <random>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

namespace {

// Which of the WINDOW slots from `p` on are empty (bit k: slot k) and which hold `tag`.
// Branch-free: whether a probed slot is taken is as good as random in a table a third full,
// and a mispredicted branch per insert cost more than the rest of the insert.
inline void lookAt(const uint32_t *p, uint32_t tag, uint32_t tags, unsigned &empty,
                   unsigned &matches) {
    static_assert(AssetPathTable::WINDOW == 4);
#ifdef __SSE2__
    const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    empty =
        unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(window, _mm_setzero_si128()))));
    matches = unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(
        _mm_and_si128(window, _mm_set1_epi32(int(tags))), _mm_set1_epi32(int(tag))))));
#else
    empty = matches = 0;
    for (unsigned k = 0; k < AssetPathTable::WINDOW; ++k) {
        empty |= unsigned(p[k] == 0) << k;
        matches |= unsigned((p[k] & tags) == tag) << k;
    }
#endif
}

} // namespace

AssetConfig *AssetPathTable::recordAt(size_t number) const {
    // Usually one segment per index read, and the newest is asked most while reading.
    const Segment &last = _segments.back();
    if (number >= last.first)
        return last.records + (number - last.first);
    auto after = std::upper_bound(_segments.begin(), _segments.end(), number,
                                  [](size_t n, const Segment &s) { return n < s.first; });
    const Segment &segment = *(after - 1);
    return segment.records + (number - segment.first);
}

void AssetPathTable::addSegment(AssetConfig *first) {
    if (!_segments.empty()) {
        const Segment &last = _segments.back();
        if (last.records + (_size - last.first) == first)
            return; // continues the newest segment
        if (last.first == _size)
            _segments.pop_back(); // numbered nothing
    }
    _segments.push_back({_size, first});
}

AssetConfig *AssetPathTable::find(std::string_view path, size_t hash) const {
    if (!_capacity)
        return nullptr;
    const uint32_t tag = tagOf(hash);
    const uint32_t numbers = numberMask();
    const size_t mask = _capacity - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        uint32_t slot = slots()[i];
        if (!slot)
            return nullptr;
        if ((slot & ~numbers) == tag) {
            AssetConfig *record = recordOf(slot);
            if (record->Path == path)
                return record;
        }
    }
}

bool AssetPathTable::samePath(uint32_t slot, const AssetConfig *record) const {
    return recordOf(slot)->Path == record->Path;
}

size_t AssetPathTable::placeSlowly(size_t hash, uint32_t tag, const AssetConfig *record) const {
    const uint32_t *table = slots();
    const uint32_t tags = ~numberMask();
    const size_t mask = _capacity - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        uint32_t slot = table[i];
        if (!slot)
            return i;
        if ((slot & tags) == tag && samePath(slot, record))
            return SIZE_MAX;
    }
}

size_t AssetPathTable::insertRun(AssetConfig *first, const size_t *hashes, size_t count) {
    if (!count)
        return 0;
    reserve(count);
    addSegment(first);
    uint32_t *const table = slots();
    const uint32_t tags = ~numberMask();
    const size_t mask = _capacity - 1;
    const size_t lastWindow = _capacity - WINDOW;
    const uint32_t number = uint32_t(_size + 1);
    const size_t last = count - 1;
    size_t done = 0;
    while (done < count) {
        // The common case, without a call, so that the loop keeps all it needs in registers:
        // the path's home window has an empty slot and no taken slot before it holds the tag.
        for (; done < count; ++done) {
            __builtin_prefetch(&table[hashes[std::min(done + PREFETCH_AHEAD, last)] & mask], 1);
            const size_t hash = hashes[done];
            const uint32_t tag = uint32_t(uint64_t(hash) >> 32) & tags;
            const size_t home = hash & mask;
            if (home > lastWindow)
                break;
            unsigned empty, matches;
            lookAt(table + home, tag, tags, empty, matches);
            const unsigned lowestEmpty = empty & (0u - empty);
            if (!empty || (matches & (lowestEmpty - 1)))
                break;
            table[home + unsigned(__builtin_ctz(empty))] = tag | (number + uint32_t(done));
        }
        if (done == count)
            break;
        // A window past the table's end, a full one, or a tag to compare: slot by slot.
        const size_t hash = hashes[done];
        const size_t at = placeSlowly(hash, tagOf(hash), first + done);
        if (at == SIZE_MAX)
            break;
        table[at] = tagOf(hash) | (number + uint32_t(done));
        ++done;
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
    const size_t oldCapacity = _capacity;
    const uint32_t oldNumbers = uint32_t(oldCapacity - 1);
    _slots = allocateLargeBlock(capacity * sizeof(uint32_t), true);
    _capacity = capacity;
    const auto *oldSlots = static_cast<const uint32_t *>(old.get());
    uint32_t *table = slots();
    const size_t mask = capacity - 1;
    for (size_t from = 0; from < oldCapacity; ++from) {
        if (!oldSlots[from])
            continue;
        size_t number = (oldSlots[from] & oldNumbers) - 1;
        // The slot keeps only part of the hash, so growing hashes each path again.
        size_t hash = hashOf(recordAt(number)->Path);
        size_t i = hash & mask;
        while (table[i])
            i = (i + 1) & mask;
        table[i] = tagOf(hash) | uint32_t(number + 1);
    }
}

void AssetPathTable::clear() {
    _slots.reset();
    _capacity = 0;
    _size = 0;
    _segments.clear();
}

} // namespace velmor
