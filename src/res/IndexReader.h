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

    // The three texts of one record: what three readStringView calls give, results and errors
    // alike. A record that starts far enough from the end that no count can reach past it is
    // read with one check of the three counts' signs; one near the end with a check per text;
    // any that fails is handed to readStringView, which raises the exact error at the exact
    // place. Inline: a large index reads a hundred thousand records in a row.
    void readRecord(std::string_view &first, std::string_view &second, std::string_view &third) {
        const uint8_t *p = _data + _pos;
        if (_size - _pos >= LONGEST_RECORD) {
            size_t a = load16(p);
            size_t b = load16(p + 2 + a);
            size_t c = load16(p + 4 + a + b);
            // Counts of 0x8000 and above read as negative.
            if (((a | b | c) & 0x8000) == 0) {
                first = text(p + 2, a);
                second = text(p + 4 + a, b);
                third = text(p + 6 + a + b, c);
                _pos += 6 + a + b + c;
                return;
            }
        } else {
            const uint8_t *end = _data + _size;
            if (take(p, end, first) && take(p, end, second) && take(p, end, third)) {
                _pos = size_t(p - _data);
                return;
            }
        }
        readRecordSlowly(first, second, third);
    }

    size_t position() const { return _pos; }

private:
    // A record of three texts with the largest 16-bit counts, negative ones included.
    static constexpr size_t LONGEST_RECORD = 3 * (2 + 0xFFFF);

    static size_t load16(const uint8_t *p) { return (size_t(p[0]) << 8) | size_t(p[1]); }
    static std::string_view text(const uint8_t *p, size_t count) {
        return std::string_view(reinterpret_cast<const char *>(p), count);
    }
    static bool take(const uint8_t *&p, const uint8_t *end, std::string_view &out) {
        if (end - p < 2)
            return false;
        size_t count = load16(p);
        if (count > size_t(INT16_MAX) || count > size_t(end - p - 2))
            return false;
        out = text(p + 2, count);
        p += 2 + count;
        return true;
    }
    void need(size_t n) const {
        if (_size - _pos < n)
            pastTheEnd(n);
    }
    [[noreturn]] void pastTheEnd(size_t n) const;
    [[noreturn]] void negativeCount(int16_t count) const;
    void readRecordSlowly(std::string_view &first, std::string_view &second,
                          std::string_view &third);

    const uint8_t *_data;
    size_t _size;
    size_t _pos = 0;
};

} // namespace velmor
