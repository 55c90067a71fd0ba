#pragma once
// Reads the number and text encoding of a pack index: big-endian int32, and texts as a signed
// 16-bit big-endian byte count followed by that many UTF-8 bytes, exactly as the network
// framework's ByteArray reads them and with its range error (client::OutOfRangeError, a
// std::out_of_range) for reads past the end and negative counts. Unlike ByteArray it hands out
// views into the bytes, so registering a large index copies no text.

#include "res/LargeBlock.h"
#include <cstddef>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmor {

// The bytes of one index file, kept while its records are registered.
struct IndexBytes {
    LargeBlock block;
    size_t size = 0;
    const uint8_t *data() const { return static_cast<const uint8_t *>(block.get()); }
    uint8_t *data() { return static_cast<uint8_t *>(block.get()); }
};

class IndexReader {
public:
    IndexReader(const uint8_t *data, size_t size) : _data(data), _size(size) {}

    int32_t readInt();
    int16_t readShort() {
        need(2);
        const uint8_t *p = _data + _pos;
        _pos += 2;
        return static_cast<int16_t>((uint16_t(p[0]) << 8) | uint16_t(p[1]));
    }
    // A view into the reader's bytes; valid as long as they are. Inline: a large index reads
    // hundreds of thousands of them.
    std::string_view readStringView() {
        int16_t count = readShort();
        if (count < 0)
            negativeCount(count);
        need(static_cast<size_t>(count));
        std::string_view text(reinterpret_cast<const char *>(_data + _pos), size_t(count));
        _pos += size_t(count);
        return text;
    }
    std::string readString() { return std::string(readStringView()); }

    size_t position() const { return _pos; }

private:
    void need(size_t n) const {
        if (_size - _pos < n)
            pastTheEnd(n);
    }
    [[noreturn]] void pastTheEnd(size_t n) const;
    [[noreturn]] void negativeCount(int16_t count) const;

    const uint8_t *_data;
    size_t _size;
    size_t _pos = 0;
};

} // namespace velmor
