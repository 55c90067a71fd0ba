#pragma once
// The open archive of a FilePack20: buffered little-endian reads for the entry table, and
// range copies from the archive into an output file for the data area.
//
// Used by one thread at a time (the one running the unpack).

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::client {

class PackStream {
public:
    static constexpr size_t READ_BUFFER = 64 * 1024;
    // Upper bound of the buffer used when the kernel cannot copy between the two files itself.
    static constexpr size_t COPY_CHUNK = 1024 * 1024;
    // Upper bound of each of the two buffers that compare an entry with a file already there.
    static constexpr size_t COMPARE_CHUNK = 256 * 1024;

    // Throws std::runtime_error when the file cannot be opened.
    explicit PackStream(const std::string &path);
    ~PackStream();
    PackStream(const PackStream &) = delete;
    PackStream &operator=(const PackStream &) = delete;

    int64_t size() const { return _size; }

    // The next byte of the table, or -1 at the end of the archive.
    int readByte();
    // Reads exactly `count` bytes; false when the archive ends first.
    bool readBytes(size_t count, std::string &out);

    // Copies `length` bytes from `offset` of the archive to the start of `outFd`. The range must
    // lie inside the archive (checked by the caller); throws on a read or write error.
    void copyRange(int64_t offset, int64_t length, int outFd);
    // Whether the open file `fd` holds exactly the `length` bytes at `offset` of the archive
    // (compared from the file's start in bounded chunks). False on any read error of `fd`;
    // throws when the archive cannot be read.
    bool sameAs(int64_t offset, int64_t length, int fd);
    // Reads `length` bytes from `offset`; throws when the archive ends first.
    std::vector<uint8_t> readRange(int64_t offset, int64_t length);

private:
    bool fill();
    void copyByBuffer(int64_t offset, int64_t length, int outFd);

    int _fd = -1;
    int64_t _size = 0;
    std::vector<uint8_t> _buffer;
    size_t _pos = 0;
    size_t _end = 0;
    bool _kernelCopy = true;
};

} // namespace velmor::client
