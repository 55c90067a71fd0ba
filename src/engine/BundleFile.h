#pragma once
// The container side of a bundle: validates the header and table of a bundle file and reads
// (and checks) the payload of one entry on demand. It knows nothing of engine objects; Bundle
// turns payloads into audio clips, textures, text assets and object templates.
//
// Main thread only. The file stays open until close() or destruction, so payloads are read
// lazily and only the table is held in memory.

#include "engine/BundleFormat.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmor::engine {

class BundleFile {
public:
    // Opens a file. Missing or unreadable files give null with `error` set (an empty error
    // text means the file does not exist).
    static std::unique_ptr<BundleFile> open(const std::string &path, std::string &error);
    // Wraps bytes already in memory (tests, fuzzing, built-in resources).
    static std::unique_ptr<BundleFile> fromBytes(std::vector<uint8_t> bytes, std::string &error);

    ~BundleFile();
    BundleFile(const BundleFile &) = delete;
    BundleFile &operator=(const BundleFile &) = delete;

    const std::vector<BundleEntry> &entries() const { return _entries; }

    // The entry with this exact (case-sensitive) name and kind; with no kind, the first entry
    // of that name in table order.
    const BundleEntry *find(std::string_view name,
                            std::optional<BundleAssetKind> kind = std::nullopt) const;

    // The raw bytes of an entry: inflated when stored compressed, checked against the entry's
    // size and CRC-32. Null with `error` set when the bytes are damaged or the file is closed.
    std::optional<std::vector<uint8_t>> read(const BundleEntry &entry, std::string &error);

    void close();
    bool isOpen() const { return _file != nullptr || _memory != nullptr; }

private:
    BundleFile() = default;
    bool parse(const std::vector<uint8_t> &header, const std::vector<uint8_t> &table,
               uint64_t fileSize, std::string &error);
    bool readAt(uint64_t offset, uint64_t size, std::vector<uint8_t> &out);

    std::FILE *_file = nullptr;
    std::unique_ptr<std::vector<uint8_t>> _memory;
    std::vector<BundleEntry> _entries;
    std::unordered_multimap<std::string_view, size_t> _byName; // views into _entries' names
};

} // namespace velmor::engine
