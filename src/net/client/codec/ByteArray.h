#pragma once
// A growable byte buffer with a read cursor. Writes append at the end and leave the cursor where
// it is; reads start at the cursor and advance it. Every number is big-endian. Text is a 16-bit
// count of UTF-8 bytes followed by the bytes.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "net/client/codec/BigEndian.h"

namespace velmor::client {

class ByteArray {
public:
    // readString reads its count signed, so this is the longest readable text.
    static constexpr int MAX_READ_STRING = 32767;
    static constexpr int MAX_WRITE_STRING = 65535;
    static constexpr int COMPRESSION_LEVEL = 9;
    // The most uncompress produces by default. A deflate stream can grow a thousandfold, so a
    // frame of a few kilobytes could otherwise fill the memory of the thread that reads it.
    static constexpr std::size_t MAX_UNCOMPRESSED_SIZE = 64u * 1024 * 1024;

    ByteArray() = default;
    explicit ByteArray(std::vector<std::uint8_t> buf) : buffer(std::move(buf)) {}
    ByteArray(const std::uint8_t *data, std::size_t count) : buffer(data, data + count) {}

    const std::vector<std::uint8_t> &bytes() const { return buffer; }
    std::vector<std::uint8_t> &bytes() { return buffer; }
    int position() const { return _position; }
    void setPosition(int position) { _position = position; }
    int length() const { return static_cast<int>(buffer.size()); }
    int bytesAvailable() const { return length() - _position; }
    void reserve(std::size_t count) { buffer.reserve(count); }

    void writeBool(bool b) { buffer.push_back(b ? 1 : 0); }
    void writeByte(std::uint8_t b) { buffer.push_back(b); }
    void writeBytes(const std::vector<std::uint8_t> &data) { writeBytes(data.data(), data.size()); }
    void writeBytes(const std::vector<std::uint8_t> &data, int ofs, int count);
    void writeBytes(const std::uint8_t *data, std::size_t count) {
        buffer.insert(buffer.end(), data, data + count);
    }
    void writeShort(std::int16_t s) { writeBig(static_cast<std::uint16_t>(s), 2); }
    void writeUShort(std::uint16_t us) { writeBig(us, 2); }
    void writeInt(std::int32_t i) { writeBig(static_cast<std::uint32_t>(i), 4); }
    void writeLong(std::int64_t l) { writeBig(static_cast<std::uint64_t>(l), 8); }
    void writeFloat(float f);
    void writeDouble(double d);
    // An empty text writes the count 0; more than 65535 UTF-8 bytes raise OverflowError.
    void writeString(std::string_view str);

    bool readBool() { return readByte() == 1; }
    std::uint8_t readByte() {
        need(1);
        return buffer[static_cast<std::size_t>(_position++)];
    }
    std::vector<std::uint8_t> readBytes(int count);
    std::int16_t readShort() { return static_cast<std::int16_t>(readBig<2>()); }
    std::int32_t readInt() { return static_cast<std::int32_t>(readBig<4>()); }
    std::int64_t readLong() { return static_cast<std::int64_t>(readBig<8>()); }
    float readFloat();
    double readDouble();
    // A count of 32768 or more (negative when read signed) raises OutOfRangeError.
    std::string readString() { return std::string(readStringView()); }
    // readString without the copy: the view is valid until the content next changes.
    std::string_view readStringView() {
        std::int16_t count = readShort();
        if (count < 0)
            negativeText(count);
        need(count);
        const char *start = reinterpret_cast<const char *>(buffer.data()) + _position;
        _position += count;
        return {start, static_cast<std::size_t>(count)};
    }
    // readBytes into a cell without an intermediate array: the bytes stay in the buffer.
    std::span<const std::uint8_t> readSpan(int count) {
        need(count);
        std::span<const std::uint8_t> bytes(buffer.data() + _position,
                                            static_cast<std::size_t>(count));
        _position += count;
        return bytes;
    }

    // zlib format (RFC 1950) at level 9 over the whole content; the cursor goes to 0.
    void compress();
    // The reverse; content that is not a zlib stream, or that would inflate beyond maxSize bytes,
    // raises DecodeError. The cursor goes to 0.
    void uncompress(std::size_t maxSize = MAX_UNCOMPRESSED_SIZE);

    // The errors of the readers, for cursors that read the content without a ByteArray.
    [[noreturn]] static void readPastEnd(int count, int position, int length);
    [[noreturn]] static void negativeText(int count);

private:
    void need(int count) const {
        if (count < 0 || _position < 0 || count > length() - _position)
            readPastEnd(count, _position, length());
    }
    void writeBig(std::uint64_t value, int width);
    template <int WIDTH> std::uint64_t readBig() {
        need(WIDTH);
        auto word = loadBigEndian<WIDTH>(buffer.data() + _position);
        _position += WIDTH;
        return word;
    }

    std::vector<std::uint8_t> buffer;
    int _position = 0;
};

} // namespace velmor::client
