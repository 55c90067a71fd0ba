#pragma once
// Writes a pack's asset index ("asset_config.bytes"): a big-endian int32 record count, then per
// record three texts, Name, Path and PackPath, each a big-endian int16 byte count followed by
// that many UTF-8 bytes, written with the network byte buffer (ByteArray), whose encoding it is.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace velmor::pack {

struct IndexRecord {
    std::string name;     // the asset's name inside its bundle
    std::string path;     // the asset path callers load by; unique
    std::string packPath; // the bundle file, relative to the pack directory
};

class IndexWriter {
public:
    static constexpr size_t MAX_TEXT_BYTES = 32767;
    static constexpr const char *FILE_NAME = "asset_config.bytes";

    // Throws std::runtime_error for a text over MAX_TEXT_BYTES or an asset path already added
    // (the client stops reading an index at a repeated path).
    void add(IndexRecord record);
    size_t size() const { return _records.size(); }
    const std::vector<IndexRecord> &records() const { return _records; }

    std::string bytes() const;
    // Replaces `out` whole, through a temporary file (flushed to the disk when `durable`).
    void writeTo(const std::string &out, bool durable = true) const;

private:
    std::vector<IndexRecord> _records;
    std::unordered_set<std::string> _paths;
};

} // namespace velmor::pack
