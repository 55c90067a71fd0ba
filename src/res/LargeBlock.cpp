#include "res/LargeBlock.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace velmor {
namespace {

constexpr size_t HUGE_PAGE = size_t(2) << 20;

} // namespace

void LargeBlockFree::operator()(void *block) const {
    std::free(block);
}

LargeBlock allocateLargeBlock(size_t bytes, bool zeroed) {
    if (bytes < HUGE_PAGE) {
        void *block = zeroed ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
        if (!block)
            throw std::bad_alloc();
        return LargeBlock(block);
    }
    // Aligned but not rounded up: the tail past the last whole huge page stays small pages.
    void *block = nullptr;
    if (::posix_memalign(&block, HUGE_PAGE, bytes) != 0)
        throw std::bad_alloc();
    ::madvise(block, bytes, MADV_HUGEPAGE);
    if (zeroed)
        std::memset(block, 0, bytes);
    return LargeBlock(block);
}

} // namespace velmor
