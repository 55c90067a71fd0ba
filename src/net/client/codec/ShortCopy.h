#pragma once
// Copies of keys and short texts. Most are a few bytes, for which a call into memcpy costs more
// than the copy: up to 16 bytes go as two overlapping loads and stores of one word each.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmor::client {

namespace detail {
// count is between sizeof(Word) and twice that.
template <typename Word>
inline void copyOverlapping(void *to, const void *from, std::size_t count) {
    auto *out = static_cast<unsigned char *>(to);
    const auto *in = static_cast<const unsigned char *>(from);
    Word head, tail;
    std::memcpy(&head, in, sizeof head);
    std::memcpy(&tail, in + count - sizeof tail, sizeof tail);
    std::memcpy(out, &head, sizeof head);
    std::memcpy(out + count - sizeof tail, &tail, sizeof tail);
}
} // namespace detail

// from may be null when count is 0 (an empty view).
inline void copyShort(void *to, const void *from, std::size_t count) {
    if (count > 16) {
        std::memcpy(to, from, count);
    } else if (count >= 8) {
        detail::copyOverlapping<std::uint64_t>(to, from, count);
    } else if (count >= 4) {
        detail::copyOverlapping<std::uint32_t>(to, from, count);
    } else if (count > 0) {
        auto *out = static_cast<unsigned char *>(to);
        const auto *in = static_cast<const unsigned char *>(from);
        out[0] = in[0];
        out[count / 2] = in[count / 2];
        out[count - 1] = in[count - 1];
    }
}

} // namespace velmor::client
