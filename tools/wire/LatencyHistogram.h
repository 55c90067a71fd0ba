#pragma once
// Latencies in microseconds, counted in log-linear buckets as HDR histograms do: every value
// below 256 has a bucket of its own, and each power of two above is cut into 128 equal
// buckets, so a bucket is never wider than 1/128 of the values in it (0.8 %) and the whole range
// up to 2^40 us (12 days) fits in a fixed array. A percentile is reported as the highest
// value of its bucket, never above the largest value recorded. Not thread-safe: one per loop,
// merged by the owner.

#include <array>
#include <cstdint>
#include <vector>

namespace velmor::wire {

class LatencyHistogram {
public:
    static constexpr int LINEAR_BITS = 8;     // values below 2^8 exactly
    static constexpr int SUB_BUCKET_BITS = 7; // 128 buckets per power of two above
    static constexpr int MAX_BITS = 40;       // larger values are counted as 2^40 - 1
    static constexpr std::uint64_t MAX_VALUE = (std::uint64_t(1) << MAX_BITS) - 1;
    static constexpr int BUCKETS =
        (1 << LINEAR_BITS) + (MAX_BITS - LINEAR_BITS) * (1 << SUB_BUCKET_BITS);

    void record(std::uint64_t micros);
    void merge(const LatencyHistogram &other);
    void reset() { *this = LatencyHistogram(); }

    std::uint64_t count() const { return _count; }
    std::uint64_t max() const { return _max; }
    std::uint64_t min() const { return _count ? _min : 0; }
    double mean() const { return _count ? double(_sum) / double(_count) : 0.0; }
    // The value at or below which a fraction `q` (0..1) of the recorded values lie; 0 when
    // nothing was recorded.
    std::uint64_t percentile(double q) const;

    struct Bucket {
        std::uint64_t from, to; // the values it holds, both included
        std::uint64_t count;
    };
    // The buckets that hold something, in increasing order.
    std::vector<Bucket> buckets() const;

    static int bucketOf(std::uint64_t micros);
    static std::uint64_t lowestOf(int bucket);
    static std::uint64_t highestOf(int bucket);

private:
    std::array<std::uint64_t, BUCKETS> _counts{};
    std::uint64_t _count = 0, _sum = 0, _max = 0, _min = UINT64_MAX;
};

} // namespace velmor::wire
