#pragma once
// Writes pack archives: a 4-byte header (two reserved bytes, the entry count as little-endian
// 16 bits), the entry table (name length, UTF-8 name, offset, length; little-endian) and the
// files' bytes contiguous after the table in table order.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmor::pack {

struct ArchiveFile {
    std::string name;       // relative, "/"-separated, as stored
    std::string sourcePath; // where the bytes come from
    int64_t size = 0;
};

class ArchiveWriter {
public:
    static constexpr size_t MAX_ENTRIES = 65535;
    static constexpr size_t MAX_NAME_BYTES = 65535;
    // Offsets and lengths are signed 32-bit: every byte must sit below 2^31.
    static constexpr int64_t MAX_ARCHIVE_BYTES = INT32_MAX;
    static constexpr uint16_t RESERVED = 0;

    using Progress = std::function<void(size_t filesDone, size_t filesTotal)>;

    // Every regular file below `srcDir`, named relative to it, in byte order of the names so
    // that the same tree always gives the same archive. `skipPath` (the output itself, when it
    // lies inside the source) is left out, as are files whose extension is in `excluded`.
    // Anything that is neither file nor folder is left out with a line in `skipped`.
    static std::vector<ArchiveFile> collect(const std::string &srcDir,
                                            const std::vector<std::string> &excluded,
                                            const std::string &skipPath,
                                            std::vector<std::string> &skipped);

    // Throws std::runtime_error naming the first limit the files break.
    static void validate(const std::vector<ArchiveFile> &files);

    // Header and entry table for `files` laid out contiguously.
    static std::string table(const std::vector<ArchiveFile> &files);

    // Validates, then writes the archive to `out` through a temporary file (flushed to the disk
    // when `durable`); `out` is replaced only when everything was written. Throws on failure.
    static void write(const std::vector<ArchiveFile> &files, const std::string &out,
                      const Progress &progress = {}, bool durable = true);
};

} // namespace velmor::pack
