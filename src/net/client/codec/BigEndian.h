#pragma once
// Big-endian numbers of 2, 4 or 8 bytes, read and written as one word and a byte swap rather
// than byte by byte (a store through a byte pointer may alias anything and costs reloads).

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace velmor::client {

template <int WIDTH>
using BigWord = std::conditional_t<WIDTH == 2, std::uint16_t,
                                   std::conditional_t<WIDTH == 4, std::uint32_t, std::uint64_t>>;

// The swap between the wire's order and the host's, the same either way.
template <int WIDTH> BigWord<WIDTH> swapBigEndian(BigWord<WIDTH> word) {
    static_assert(WIDTH == 2 || WIDTH == 4 || WIDTH == 8);
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (WIDTH == 2)
            return __builtin_bswap16(word);
        else if constexpr (WIDTH == 4)
            return __builtin_bswap32(word);
        else
            return __builtin_bswap64(word);
    }
    return word;
}

template <int WIDTH> BigWord<WIDTH> loadBigEndian(const std::uint8_t *at) {
    BigWord<WIDTH> word;
    std::memcpy(&word, at, WIDTH);
    return swapBigEndian<WIDTH>(word);
}

// The low WIDTH bytes of value.
template <int WIDTH> void storeBigEndian(std::uint8_t *at, std::uint64_t value) {
    auto word = swapBigEndian<WIDTH>(static_cast<BigWord<WIDTH>>(value));
    std::memcpy(at, &word, WIDTH);
}

} // namespace velmor::client
