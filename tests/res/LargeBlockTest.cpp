#include "res/LargeBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace velmor {
namespace {

// The path table relies on a zeroed block reading as empty slots, also when the memory is
// handed back by the allocator after an earlier, dirtied block of the same size.
TEST(LargeBlockTest, ZeroedBlocksReadAsZeroEvenWhenMemoryIsReused) {
    for (size_t bytes : {size_t(100), size_t(3) << 20}) {
        SCOPED_TRACE(bytes);
        {
            LargeBlock dirty = allocateLargeBlock(bytes, false);
            ASSERT_TRUE(dirty);
            std::memset(dirty.get(), 0xAB, bytes);
        }
        LargeBlock clean = allocateLargeBlock(bytes, true);
        ASSERT_TRUE(clean);
        const auto *p = static_cast<const uint8_t *>(clean.get());
        size_t nonZero = 0;
        for (size_t i = 0; i < bytes; ++i)
            nonZero += p[i] != 0;
        EXPECT_EQ(nonZero, 0u);
    }
    EXPECT_TRUE(allocateLargeBlock(0, true)) << "an empty block is still a block";
}

} // namespace
} // namespace velmor
