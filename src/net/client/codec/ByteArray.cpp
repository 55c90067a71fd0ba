/*
 * Carries the heavier operations of the byte buffer: range-checked copies, floating-point values,
 * counted text, and zlib over the whole content. Floats and doubles travel as their bit patterns
 * through the same big-endian path as integers. compress and uncompress build their result in a
 * separate vector and swap it in at the end, so an error leaves content and cursor as they were.
 */
#include "net/client/codec/ByteArray.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <zlib.h>

#include "net/client/base/Errors.h"

namespace velmor::client {

void ByteArray::readPastEnd(int count, int position, int length) {
    throw OutOfRangeError("Unable to read beyond the end of the buffer: " + std::to_string(count) +
                          " byte(s) at position " + std::to_string(position) + " of " +
                          std::to_string(length));
}

// Fills out from its last byte backwards, low byte first: 0x0102 with width 2 gives out[1] = 0x02,
// then out[0] = 0x01. width must not exceed 8, the size of out.
void ByteArray::writeBig(std::uint64_t value, int width) {
    std::uint8_t out[8];
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
    buffer.insert(buffer.end(), out, out + width);
}

void ByteArray::negativeText(int count) {
    throw OutOfRangeError("Text length is out of range: " + std::to_string(count));
}

void ByteArray::writeBytes(const std::vector<std::uint8_t> &data, int ofs, int count) {
    // The sum is taken as size_t, where two large ints cannot overflow; the sign tests come first
    // because a negative value would convert to a huge one.
    if (ofs < 0 || count < 0 || static_cast<std::size_t>(ofs) + count > data.size())
        throw OutOfRangeError("writeBytes: offset " + std::to_string(ofs) + " and count " +
                              std::to_string(count) + " do not fit " + std::to_string(data.size()) +
                              " byte(s)");
    writeBytes(data.data() + ofs, static_cast<std::size_t>(count));
}

void ByteArray::writeFloat(float f) {
    writeBig(std::bit_cast<std::uint32_t>(f), 4);
}
void ByteArray::writeDouble(double d) {
    writeBig(std::bit_cast<std::uint64_t>(d), 8);
}
float ByteArray::readFloat() {
    return std::bit_cast<float>(static_cast<std::uint32_t>(readBig<4>()));
}
double ByteArray::readDouble() {
    return std::bit_cast<double>(readBig<8>());
}

void ByteArray::writeString(std::string_view str) {
    // Checked before the count is written, so a refused text leaves no half-written field behind.
    if (str.size() > static_cast<std::size_t>(MAX_WRITE_STRING))
        throw OverflowError("Value was either too large or too small for a UInt16: text of " +
                            std::to_string(str.size()) + " byte(s)");
    writeUShort(static_cast<std::uint16_t>(str.size()));
    writeBytes(reinterpret_cast<const std::uint8_t *>(str.data()), str.size());
}

std::vector<std::uint8_t> ByteArray::readBytes(int count) {
    need(count);
    auto begin = buffer.begin() + _position;
    _position += count;
    return {begin, begin + count};
}

void ByteArray::compress() {
    // compressBound is the worst case for this input, so the output always has room; compress2
    // then sets size to the length really used.
    uLongf size = compressBound(static_cast<uLong>(buffer.size()));
    std::vector<std::uint8_t> out(size);
    int rc = compress2(out.data(), &size, buffer.data(), static_cast<uLong>(buffer.size()),
                       COMPRESSION_LEVEL);
    if (rc != Z_OK)
        throw DecodeError("zlib compression failed: " + std::to_string(rc));
    out.resize(size);
    buffer = std::move(out);
    _position = 0;
}

void ByteArray::uncompress(std::size_t maxSize) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw DecodeError("zlib inflate could not start");
    // One byte of room beyond the limit tells a stream that ends at the limit from one that
    // goes on past it.
    const std::size_t room = maxSize + 1;
    // The first guess is four times the input plus 64, so 100 bytes start with 464, then 928 and
    // so on, never beyond room.
    std::vector<std::uint8_t> out(std::min(buffer.size() * 4 + 64, room));
    stream.next_in = buffer.data();
    stream.avail_in = static_cast<uInt>(buffer.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (stream.total_out == out.size()) {
            // Stopping here leaves total_out at maxSize + 1, which the check after the loop
            // reports as over the limit.
            if (out.size() >= room)
                break;
            out.resize(std::min(out.size() * 2, room));
        }
        stream.next_out = out.data() + stream.total_out;
        // avail_out is a 32-bit field, so a larger remainder is offered in portions.
        stream.avail_out =
            static_cast<uInt>(std::min<std::size_t>(out.size() - stream.total_out, UINT32_MAX));
        rc = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR with output room left means the input ended before the stream did.
        if (rc == Z_BUF_ERROR && stream.avail_out != 0)
            break;
        // A full output block is no failure: the loop goes on and enlarges it.
        if (rc == Z_BUF_ERROR)
            rc = Z_OK;
    }
    std::size_t produced = stream.total_out;
    std::string reason = stream.msg ? stream.msg : "incomplete stream";
    inflateEnd(&stream);
    // Tested before the stream's end, since a stream cut off at the limit has not ended either and
    // would otherwise be reported as invalid.
    if (produced > maxSize)
        throw DecodeError("The data inflates beyond the limit of " + std::to_string(maxSize) +
                          " byte(s)");
    if (rc != Z_STREAM_END)
        throw DecodeError("The data is not a valid zlib stream: " + reason);
    out.resize(produced);
    buffer = std::move(out);
    _position = 0;
}

} // namespace velmor::client
