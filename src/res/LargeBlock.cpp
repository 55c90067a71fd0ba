/*
 * Backs LargeBlock with malloc or calloc memory, so the deleter must be free.
 */
#include "res/LargeBlock.h"

#include <cstdlib>
#include <new>

namespace velmor {

void LargeBlockFree::operator()(void *block) const {
    std::free(block);
}

LargeBlock allocateLargeBlock(size_t bytes, bool zeroed) {
    // malloc(0) may return null, which would pass for exhaustion.
    size_t size = bytes ? bytes : 1;
    void *block = zeroed ? std::calloc(1, size) : std::malloc(size);
    if (!block)
        throw std::bad_alloc();
    return LargeBlock(block);
}

} // namespace velmor
