#pragma once
// The encoders' output: a raw cursor over a block that each thread keeps between encodings, so
// writing a byte is a store, not a call that checks a container's capacity. The finished bytes
// are copied once into the result.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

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
    void put(const void *data, std::size_t count) {
        std::memcpy(_cursor, data, count);
        _cursor += count;
    }
    template <int WIDTH> void putBig(std::uint64_t value) {
        for (int i = WIDTH - 1; i >= 0; --i) {
            _cursor[i] = static_cast<std::uint8_t>(value);
            value >>= 8;
        }
        _cursor += WIDTH;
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
