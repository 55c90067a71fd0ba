/*
 * Converts between bytes and readable hexadecimal text for comparing wire data in tests.
 */
#pragma once
// Test helpers: byte vectors from and to hexadecimal text ("0B 00 00").

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::client::test {

inline std::vector<std::uint8_t> hex(const std::string &text) {
    std::vector<std::uint8_t> out;
    int nibble = -1;
    for (char c : text) {
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                         : -1;
        // Anything that is not a hex digit is skipped, even between the two digits of a byte. "0B
        // 1" gives the single byte 11 (0 * 16 + 11); the lone last digit is dropped.
        if (v < 0)
            continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

inline std::string toHex(const std::vector<std::uint8_t> &bytes) {
    static const char *DIGITS = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            out += ' ';
        // High half first: 0x1F gives 1 and 15, written "1F".
        out += DIGITS[bytes[i] >> 4];
        out += DIGITS[bytes[i] & 15];
    }
    return out;
}

} // namespace velmor::client::test
