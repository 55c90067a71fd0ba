/*
 * Cuts a decoded tree's memory from a chain of blocks: open() makes the first, allocate() moves
 * _cursor towards _limit, and allocateInNewBlock() puts another block in front when the current
 * one runs short. seal() hands the plain count over to the atomic one, and destroy() frees the
 * whole chain at once.
 */
#include "net/client/data/CellArena.h"

#include <algorithm>
#include <memory>
#include <new>

namespace velmor::client {
namespace {

constexpr std::size_t BLOCK_ALIGN = alignof(std::max_align_t);

// Works only when align is a power of two: 20 with align 16 gives 35 & ~15 = 32.
std::size_t roundUp(std::size_t n, std::size_t align) {
    return (n + align - 1) & ~(align - 1);
}

} // namespace

CellArena *CellArena::open(std::size_t sizeHint) {
    std::size_t size = roundUp(std::clamp(sizeHint, MIN_BLOCK, MAX_FIRST_BLOCK), BLOCK_ALIGN);
    // The arena's own record sits in front of its first block.
    std::size_t head = roundUp(sizeof(CellArena), BLOCK_ALIGN);
    auto *raw = static_cast<std::byte *>(::operator new(head + sizeof(Block) + size));
    auto *first = reinterpret_cast<Block *>(raw + head);
    first->next = nullptr;
    first->end = first->begin() + size;
    return new (raw) CellArena(first);
}

CellArena::CellArena(Block *first)
    : _blocks(first), _cursor(first->begin()), _limit(first->end),
      _lastBlockSize(static_cast<std::size_t>(first->end - first->begin())) {}

void *CellArena::allocateInNewBlock(std::size_t bytes, std::size_t align) {
    // The extra align bytes cover any padding, so the repeated allocate() below is sure to fit.
    // After a 1024-byte block, 5000 bytes aligned to 8 ask for max(2048, 5008) = 5008.
    std::size_t size = std::max(std::min(_lastBlockSize * 2, MAX_BLOCK), bytes + align);
    size = roundUp(size, BLOCK_ALIGN);
    auto *block = static_cast<Block *>(::operator new(sizeof(Block) + size));
    block->end = block->begin() + size;
    block->next = _blocks;
    _blocks = block;
    _cursor = block->begin();
    _limit = block->end;
    _lastBlockSize = size;
    return allocate(bytes, align);
}

bool CellArena::ownedByOlderBlock(const std::byte *at) const {
    for (const Block *b = _blocks->next; b; b = b->next)
        if (at >= b->begin() && at < b->end)
            return true;
    return false;
}

void CellArena::seal() {
    _sealed = true;
    if (_openCount == 0) {
        destroy();
        return;
    }
    // Nobody else can see the tree yet; whoever it is handed to synchronizes with this thread.
    _liveCount.store(_openCount, std::memory_order_relaxed);
}

void CellArena::destroy() {
    Block *b = _blocks;
    // The oldest block ends the loop unfreed, because it shares one allocation with this object
    // and goes with it below.
    while (b->next) {
        Block *next = b->next;
        ::operator delete(b);
        b = next;
    }
    this->~CellArena();
    ::operator delete(static_cast<void *>(this));
}

} // namespace velmor::client
