#pragma once
// The encoders' output: a raw cursor over a block that each thread keeps between encodings, so
// writing a byte is a store, not a call that checks a container's capacity. The finished bytes
// are copied once into the result.

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>

#include "net/client/codec/BigEndian.h"
#include "net/client/codec/ShortCopy.h"

namespace velmor::client {

class OutBuffer {
public:
    static constexpr std::size_t INITIAL_SIZE = 4096;
    // A larger block is given back after use instead of being kept by the thread.
    static constexpr std::size_t MAX_KEPT_SIZE = 1 << 20;

    OutBuffer();
    ~OutBuffer();
    OutBuffer(const OutBuffer &) = delete;
    OutBuffer &operator=(const OutBuffer &) = delete;

    void ensure(std::size_t count) {
        if (static_cast<std::size_t>(_end - _cursor) < count)
            grow(count);
    }
    // The put functions assume ensure() made room.
    void put(std::uint8_t b) { *_cursor++ = b; }
    void put(const void *data, std::size_t count) { _cursor = storeBytes(_cursor, data, count); }
    // Big-endian, written as one store: byte by byte, every store through the byte pointer could
    // alias _cursor itself, and the compiler reloads it each time.
    template <int WIDTH> void putBig(std::uint64_t value) {
        _cursor = storeBig<WIDTH>(_cursor, value);
    }
    void append(std::uint8_t b) {
        ensure(1);
        put(b);
    }
    void append(std::string_view text) {
        ensure(text.size());
        put(text.data(), text.size());
    }

    // Where the next byte goes, for writers that fill room made by ensure() themselves.
    std::uint8_t *cursor() { return _cursor; }
    void advance(std::size_t count) { _cursor += count; }

    // For writers that keep the cursor in a local variable: room for count bytes from at, which
    // moves when the block grows; setCursor() hands the cursor back when they are done.
    std::uint8_t *room(std::uint8_t *at, std::size_t count) {
        if (static_cast<std::size_t>(_end - at) >= count)
            return at;
        _cursor = at;
        grow(count);
        return _cursor;
    }
    void setCursor(std::uint8_t *at) { _cursor = at; }
    template <int WIDTH> static std::uint8_t *storeBig(std::uint8_t *at, std::uint64_t value) {
        storeBigEndian<WIDTH>(at, value);
        return at + WIDTH;
    }
    static std::uint8_t *storeBytes(std::uint8_t *at, const void *data, std::size_t count) {
        copyShort(at, data, count);
        return at + count;
    }

    const std::uint8_t *data() const { return _begin; }
    std::size_t size() const { return static_cast<std::size_t>(_cursor - _begin); }
    std::string_view text() const { return {reinterpret_cast<const char *>(_begin), size()}; }

private:
    void grow(std::size_t count);

    std::unique_ptr<std::uint8_t[]> _block;
    std::size_t _capacity = 0;
    std::uint8_t *_begin = nullptr;
    std::uint8_t *_cursor = nullptr;
    std::uint8_t *_end = nullptr;
};

} // namespace velmor::client
