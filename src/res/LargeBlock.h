#pragma once
// Raw memory for the large blocks a big index needs (its bytes, its records, its path table),
// taken from malloc so that a block freed by DestroyAll is handed out again by the allocator
// when the indexes are read anew, and left uninitialised where every byte is written anyway.

#include <cstddef>
#include <memory>

namespace velmor {

struct LargeBlockFree {
    void operator()(void *block) const;
};
using LargeBlock = std::unique_ptr<void, LargeBlockFree>;

// Throws std::bad_alloc when memory is exhausted. With `zeroed` the block reads as zeros;
// otherwise its content is unspecified.
LargeBlock allocateLargeBlock(size_t bytes, bool zeroed);

} // namespace velmor
