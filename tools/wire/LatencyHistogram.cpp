/*
 * Counts latencies in a fixed array of buckets and reads percentiles back from the counts.
 * bucketOf() maps a value to its index, and lowestOf() and highestOf() invert that mapping, so the
 * three must change together. _count equals the sum of _counts, which percentile() relies on when
 * it walks the buckets.
 */
#include "wire/LatencyHistogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmor::wire {

int LatencyHistogram::bucketOf(std::uint64_t micros) {
    micros = std::min(micros, MAX_VALUE);
    if (micros < (std::uint64_t(1) << LINEAR_BITS))
        return int(micros);
    // For values of `width` bits, keep the top SUB_BUCKET_BITS + 1 bits: a shift of `k`.
    int k = std::bit_width(micros) - (SUB_BUCKET_BITS + 1);
    // 300 has 9 bits, so k is 1 and the index is 128 + 150 = 278; lowestOf(278) gives back 300 and
    // highestOf(278) gives 301.
    return k * (1 << SUB_BUCKET_BITS) + int(micros >> k);
}

std::uint64_t LatencyHistogram::lowestOf(int bucket) {
    if (bucket < (1 << LINEAR_BITS))
        return std::uint64_t(bucket);
    int k = bucket / (1 << SUB_BUCKET_BITS) - 1;
    std::uint64_t sub = std::uint64_t(bucket - k * (1 << SUB_BUCKET_BITS));
    return sub << k;
}

std::uint64_t LatencyHistogram::highestOf(int bucket) {
    if (bucket < (1 << LINEAR_BITS))
        return std::uint64_t(bucket);
    int k = bucket / (1 << SUB_BUCKET_BITS) - 1;
    return lowestOf(bucket) + (std::uint64_t(1) << k) - 1;
}

void LatencyHistogram::record(std::uint64_t micros) {
    micros = std::min(micros, MAX_VALUE);
    ++_counts[size_t(bucketOf(micros))];
    ++_count;
    // The sum takes the clamped value, so that the mean agrees with the buckets and _max.
    _sum += micros;
    _max = std::max(_max, micros);
    _min = std::min(_min, micros);
}

void LatencyHistogram::merge(const LatencyHistogram &other) {
    for (int i = 0; i < BUCKETS; ++i)
        _counts[size_t(i)] += other._counts[size_t(i)];
    _count += other._count;
    _sum += other._sum;
    // An empty histogram has _max 0 and _min UINT64_MAX, so merging one changes nothing.
    _max = std::max(_max, other._max);
    _min = std::min(_min, other._min);
}

std::uint64_t LatencyHistogram::percentile(double q) const {
    if (!_count)
        return 0;
    q = std::clamp(q, 0.0, 1.0);
    // The rank of the value asked for, 1-based: at least one value, at most all of them.
    auto rank = std::max<std::uint64_t>(1, std::uint64_t(std::ceil(q * double(_count))));
    // With 10 values, q = 0.5 asks for rank 5 and q = 0.99 for rank 10; the first bucket whose
    // running total reaches the rank holds the answer.
    std::uint64_t seen = 0;
    for (int i = 0; i < BUCKETS; ++i) {
        seen += _counts[size_t(i)];
        if (seen >= rank)
            return std::min(highestOf(i), _max);
    }
    return _max;
}

std::vector<LatencyHistogram::Bucket> LatencyHistogram::buckets() const {
    std::vector<Bucket> out;
    for (int i = 0; i < BUCKETS; ++i)
        if (_counts[size_t(i)])
            out.push_back({lowestOf(i), highestOf(i), _counts[size_t(i)]});
    return out;
}

} // namespace velmor::wire
