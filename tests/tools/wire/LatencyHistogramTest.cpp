/*
 * Checks a histogram that counts values in buckets whose width grows with the value. The tests pin
 * the bucket bounds, then the percentiles read from them, and last that merging two histograms
 * gives the same as recording everything into one.
 */
#include "wire/LatencyHistogram.h"

#include <gtest/gtest.h>

namespace velmor::wire {
namespace {

// Widths double with each power of two: 2 from 256, 4 from 512, 16 from 2048. So 3000 falls into
// 2992 to 3007.
TEST(LatencyHistogramTest, BucketsAreExactBelow256AndWithin1In128Above) {
    struct Case {
        std::uint64_t value, from, to;
    } cases[] = {
        {0, 0, 0},
        {1, 1, 1},
        {255, 255, 255},
        {256, 256, 257},
        {257, 256, 257},
        {511, 510, 511},
        {512, 512, 515},
        {3000, 2992, 3007},
        {1000000, 999424, 1003519},
        {LatencyHistogram::MAX_VALUE + 5, 0, LatencyHistogram::MAX_VALUE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        int b = LatencyHistogram::bucketOf(c.value);
        ASSERT_GE(b, 0);
        ASSERT_LT(b, LatencyHistogram::BUCKETS);
        // The last row has no expected lower bound; its 0 together with MAX_VALUE marks that. The
        // row for value 0 is still checked.
        if (c.from || c.to != LatencyHistogram::MAX_VALUE) {
            EXPECT_EQ(LatencyHistogram::lowestOf(b), c.from);
        }
        EXPECT_EQ(LatencyHistogram::highestOf(b), c.to);
    }
    // Every bucket starts right after the one before: no value falls between two.
    for (int b = 1; b < LatencyHistogram::BUCKETS; ++b)
        ASSERT_EQ(LatencyHistogram::lowestOf(b), LatencyHistogram::highestOf(b - 1) + 1) << b;
}

TEST(LatencyHistogramTest, PercentilesOfAKnownSpread) {
    LatencyHistogram h;
    EXPECT_EQ(h.percentile(0.5), 0u) << "nothing recorded";
    for (std::uint64_t v = 1; v <= 10000; ++v)
        h.record(v);
    struct Case {
        double q;
        std::uint64_t expected;
    } cases[] = {{0.5, 5000}, {0.9, 9000}, {0.99, 9900}, {0.999, 9990}, {1.0, 10000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.q);
        std::uint64_t got = h.percentile(c.q);
        EXPECT_GE(got, c.expected) << "never below the true value";
        // For 9900 the slack is 9900 / 128 + 1 = 78, so up to 9978 passes.
        EXPECT_LE(got, c.expected + c.expected / 128 + 1) << "within one bucket above it";
    }
    EXPECT_EQ(h.count(), 10000u);
    EXPECT_EQ(h.min(), 1u);
    EXPECT_EQ(h.max(), 10000u);
    EXPECT_DOUBLE_EQ(h.mean(), 5000.5);
}

TEST(LatencyHistogramTest, MergingEqualsRecordingBoth) {
    LatencyHistogram a, b, both;
    for (std::uint64_t v : {3u, 700u, 90000u}) {
        a.record(v);
        both.record(v);
    }
    // 700 is in both sets, so one bucket must add up to 2, while the minimum comes from a and the
    // maximum from b.
    for (std::uint64_t v : {12u, 700u, 5000000u}) {
        b.record(v);
        both.record(v);
    }
    a.merge(b);
    EXPECT_EQ(a.count(), both.count());
    EXPECT_EQ(a.max(), both.max());
    EXPECT_EQ(a.min(), both.min());
    ASSERT_EQ(a.buckets().size(), both.buckets().size());
    for (std::size_t i = 0; i < a.buckets().size(); ++i)
        EXPECT_EQ(a.buckets()[i].count, both.buckets()[i].count);
    EXPECT_EQ(a.percentile(0.5), both.percentile(0.5));
}

} // namespace
} // namespace velmor::wire
