/*
 * Out-of-line side of the reader: the range errors, the text-by-text record fallback and the
 * big-endian int read.
 */
#include "res/IndexReader.h"

#include "net/client/base/Errors.h"

namespace velmor {

void IndexReader::pastTheEnd(size_t n) const {
    throw client::OutOfRangeError("read of " + std::to_string(n) + " byte(s) at " +
                                  std::to_string(_pos) + " past the end (" + std::to_string(_size) +
                                  " bytes)");
}

void IndexReader::negativeCount(int16_t count) const {
    // readShort has already stepped over the two count bytes, hence _pos - 2; a count of -1 is
    // reported as 65535.
    throw client::OutOfRangeError("text length " + std::to_string(uint16_t(count)) +
                                  " out of range at " + std::to_string(_pos - 2));
}

void IndexReader::readRecordSlowly(std::string_view &first, std::string_view &second,
                                   std::string_view &third) {
    // readRecord leaves _pos at the record's start when it falls through, so rereading from there
    // throws at the exact failing text.
    first = readStringView();
    second = readStringView();
    third = readStringView();
}

int32_t IndexReader::readInt() {
    need(4);
    const uint8_t *p = _data + _pos;
    _pos += 4;
    return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                                (uint32_t(p[2]) << 8) | uint32_t(p[3]));
}

} // namespace velmor
