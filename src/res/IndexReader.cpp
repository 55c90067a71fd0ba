#include "res/IndexReader.h"

#include "net/client/Errors.h"

namespace velmor {

void IndexReader::need(size_t n) const {
    if (_size - _pos < n)
        throw client::OutOfRangeError("read of " + std::to_string(n) + " byte(s) at " +
                                std::to_string(_pos) + " past the end (" + std::to_string(_size) +
                                " bytes)");
}

int32_t IndexReader::readInt() {
    need(4);
    const uint8_t *p = _data + _pos;
    _pos += 4;
    return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                                (uint32_t(p[2]) << 8) | uint32_t(p[3]));
}

int16_t IndexReader::readShort() {
    need(2);
    const uint8_t *p = _data + _pos;
    _pos += 2;
    return static_cast<int16_t>((uint16_t(p[0]) << 8) | uint16_t(p[1]));
}

std::string_view IndexReader::readStringView() {
    int16_t count = readShort();
    if (count < 0)
        throw client::OutOfRangeError("text length " + std::to_string(uint16_t(count)) +
                                " out of range at " + std::to_string(_pos - 2));
    need(static_cast<size_t>(count));
    std::string_view text(reinterpret_cast<const char *>(_data + _pos), size_t(count));
    _pos += size_t(count);
    return text;
}

} // namespace velmor
