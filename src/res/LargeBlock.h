#pragma once
// Memory for the large blocks a big index needs (its bytes, its records, its path table).
// Blocks of 2 MiB and more are aligned to 2 MiB and offered to the kernel for transparent huge
// pages: touching fresh memory then costs a few faults per block instead of one per 4 KiB page,
// which is most of the time of reading a large index. Where huge pages are off the hint does
// nothing. Smaller blocks are ordinary allocations.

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
