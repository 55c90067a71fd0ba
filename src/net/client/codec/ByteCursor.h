#pragma once
// Reads a ByteArray's content through raw pointers, as ByteArray's own readers would, with their
// errors. A decoder walking a whole tree reads one value after another; going through the
// ByteArray for each would reload its buffer and cursor after every store. The ByteArray's cursor
// is set where reading stopped when the ByteCursor goes, also when it stops on an error.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "net/client/codec/BigEndian.h"
#include "net/client/codec/ByteArray.h"

namespace velmor::client {

class ByteCursor {
public:
    explicit ByteCursor(ByteArray &buffer)
        : _buffer(buffer), _begin(buffer.bytes().data()), _end(_begin + buffer.length()) {
        if (buffer.position() < 0 || buffer.position() > buffer.length())
            ByteArray::readPastEnd(1, buffer.position(), buffer.length());
        _at = _begin + buffer.position();
    }
    ~ByteCursor() { _buffer.setPosition(position()); }
    ByteCursor(const ByteCursor &) = delete;
    ByteCursor &operator=(const ByteCursor &) = delete;

    int position() const { return static_cast<int>(_at - _begin); }
    int bytesAvailable() const { return static_cast<int>(_end - _at); }

    std::uint8_t readByte() {
        need(1);
        return *_at++;
    }
    // A big-endian number of WIDTH bytes.
    template <int WIDTH> BigWord<WIDTH> readBig() {
        need(WIDTH);
        auto word = loadBigEndian<WIDTH>(_at);
        _at += WIDTH;
        return word;
    }
    std::int16_t readShort() { return static_cast<std::int16_t>(readBig<2>()); }
    std::int32_t readInt() { return static_cast<std::int32_t>(readBig<4>()); }
    std::int64_t readLong() { return static_cast<std::int64_t>(readBig<8>()); }
    // As ByteArray::readStringView.
    std::string_view readStringView() {
        std::int16_t count = readShort();
        if (count < 0)
            ByteArray::negativeText(count);
        need(static_cast<std::size_t>(count));
        const char *start = reinterpret_cast<const char *>(_at);
        _at += count;
        return {start, static_cast<std::size_t>(count)};
    }
    // count must not be negative.
    std::span<const std::uint8_t> readSpan(int count) {
        need(static_cast<std::size_t>(count));
        std::span<const std::uint8_t> bytes(_at, static_cast<std::size_t>(count));
        _at += count;
        return bytes;
    }

private:
    void need(std::size_t count) const {
        if (count > static_cast<std::size_t>(_end - _at))
            ByteArray::readPastEnd(static_cast<int>(count), position(), _buffer.length());
    }

    ByteArray &_buffer;
    const std::uint8_t *_begin;
    const std::uint8_t *_at;
    const std::uint8_t *_end;
};

} // namespace velmor::client
