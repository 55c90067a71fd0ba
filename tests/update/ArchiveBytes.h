#pragma once
// Builds pack archives byte by byte, so tests can state exact layouts: odd orders, overlaps,
// truncations and bad ranges that a well-behaved writer never produces.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmor::test {

inline std::string le16(uint32_t v) {
    return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}

inline std::string le32(int32_t value) {
    auto v = static_cast<uint32_t>(value);
    return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
            static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
}

struct RawEntry {
    std::string name;
    int32_t offset;
    int32_t len;
};

inline size_t tableSize(const std::vector<RawEntry> &entries) {
    size_t size = 4;
    for (const auto &e : entries)
        size += 2 + e.name.size() + 8;
    return size;
}

// Header and table for `entries`, followed by `data` (offsets count from the archive's start).
inline std::string archive(const std::vector<RawEntry> &entries, const std::string &data) {
    std::string bytes = "\x7f\x7f" + le16(static_cast<uint32_t>(entries.size()));
    for (const auto &e : entries)
        bytes += le16(e.name.size()) + e.name + le32(e.offset) + le32(e.len);
    return bytes + data;
}

// The usual layout: data contiguous after the table, in table order.
inline std::string contiguous(const std::vector<std::pair<std::string, std::string>> &files) {
    std::vector<RawEntry> entries;
    for (const auto &[name, content] : files)
        entries.push_back({name, 0, 0});
    auto offset = static_cast<int32_t>(tableSize(entries));
    std::string data;
    for (size_t i = 0; i < files.size(); ++i) {
        entries[i].offset = offset;
        entries[i].len = static_cast<int32_t>(files[i].second.size());
        offset += entries[i].len;
        data += files[i].second;
    }
    return archive(entries, data);
}

} // namespace velmor::test
