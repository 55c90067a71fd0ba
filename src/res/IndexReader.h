#pragma once
// Reads the number and text encoding of a pack index: big-endian int32, and texts as a signed
// 16-bit big-endian byte count followed by that many UTF-8 bytes, exactly as the network
// framework's ByteArray reads them and with its range error (client::OutOfRangeError, a
// std::out_of_range) for reads past the end and negative counts. Unlike ByteArray it hands out
// views into the bytes, so registering a large index copies no text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmor {

// The bytes of one index file, kept while its records are registered.
struct IndexBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
};

class IndexReader {
public:
    IndexReader(const uint8_t *data, size_t size) : _data(data), _size(size) {}

    int32_t readInt();
    int16_t readShort();
    // A view into the reader's bytes; valid as long as they are.
    std::string_view readStringView();
    std::string readString() { return std::string(readStringView()); }

    size_t position() const { return _pos; }

private:
    void need(size_t n) const;

    const uint8_t *_data;
    size_t _size;
    size_t _pos = 0;
};

} // namespace velmor
