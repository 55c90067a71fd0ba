/*
 * Reads one archive descriptor in two independent ways. The table calls, readByte and readBytes,
 * drain a buffer that fill reloads with read, so they advance the descriptor's own position. The
 * range calls, copyRange, sameAs and readRange, pass explicit offsets and leave that position
 * alone, so they can be mixed with table reads in either order. An archive that ends inside a
 * requested range throws, while the table calls report the end through their return value.
 */
#include "update/PackStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::client {
namespace {

// Takes the reason from errno, so a cleanup call between the failed system call and this one must
// preserve it.
[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// write may accept fewer bytes than asked: of 100 bytes it may take 60, and the next round sends
// the remaining 40. An interrupted call has written nothing and is repeated.
void writeAll(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("write failed");
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

} // namespace

PackStream::PackStream(const std::string &path) {
    _fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (_fd < 0)
        fail("cannot open pack file " + path);
    struct stat st {};
    if (::fstat(_fd, &st) != 0) {
        // The destructor does not run when a constructor throws, so the descriptor is closed here;
        // close may change errno, which fail still needs.
        int saved = errno;
        ::close(_fd);
        errno = saved;
        fail("cannot read pack file " + path);
    }
    _size = st.st_size;
    _buffer.resize(READ_BUFFER);
}

PackStream::~PackStream() {
    if (_fd >= 0)
        ::close(_fd);
}

// Overwrites the whole buffer, so call it only when _pos has reached _end. At the end of the
// archive both become 0, and a later call simply tries again.
bool PackStream::fill() {
    while (true) {
        ssize_t n = ::read(_fd, _buffer.data(), _buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot read pack file");
        }
        _pos = 0;
        _end = static_cast<size_t>(n);
        return n > 0;
    }
}

// Returns int so that the byte 0xFF (255) stays distinct from the end mark -1.
int PackStream::readByte() {
    if (_pos == _end && !fill())
        return -1;
    return _buffer[_pos++];
}

// On false the bytes read so far remain in out and are already consumed from the stream.
bool PackStream::readBytes(size_t count, std::string &out) {
    out.clear();
    out.reserve(count);
    while (out.size() < count) {
        if (_pos == _end && !fill())
            return false;
        // With count 100 and 30 bytes buffered, this takes 30, fill reloads, and the next round
        // takes 70.
        size_t take = std::min(count - out.size(), _end - _pos);
        out.append(reinterpret_cast<const char *>(_buffer.data() + _pos), take);
        _pos += take;
    }
    return true;
}

void PackStream::copyRange(int64_t offset, int64_t length, int outFd) {
    // The kernel copies between the two files without passing the bytes through this process;
    // where it cannot (other file systems, old kernels), fall back to a bounded buffer.
    loff_t in = offset;
    int64_t left = length;
    while (_kernelCopy && left > 0) {
        // The call advances in, and the null output offset makes it write at outFd's own position
        // and advance that too. If 4 of 10 MiB are copied before the kernel refuses, copyByBuffer
        // therefore continues with the last 6 MiB at the right place in both files.
        ssize_t n = ::copy_file_range(_fd, &in, outFd, nullptr, static_cast<size_t>(left), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                errno == EPERM) {
                // Remembered for the life of the stream, so later entries go straight to the
                // buffer.
                _kernelCopy = false;
                break;
            }
            fail("write failed");
        }
        // Zero means the archive has no more bytes at this offset; without the throw the loop
        // would never end.
        if (n == 0)
            throw std::runtime_error("pack file ended inside an entry");
        left -= n;
    }
    if (left > 0)
        copyByBuffer(in, left, outFd);
}

void PackStream::copyByBuffer(int64_t offset, int64_t length, int outFd) {
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(length, COPY_CHUNK)));
    while (length > 0) {
        size_t want = static_cast<size_t>(std::min<int64_t>(length, chunk.size()));
        ssize_t n = ::pread(_fd, chunk.data(), want, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot read pack file");
        }
        if (n == 0)
            throw std::runtime_error("pack file ended inside an entry");
        writeAll(outFd, chunk.data(), static_cast<size_t>(n));
        offset += n;
        length -= n;
    }
}

bool PackStream::sameAs(int64_t offset, int64_t length, int fd) {
    struct stat st {};
    // A different size settles the answer without reading any data. For length 0 an empty regular
    // file matches and the loop below never runs.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != length)
        return false;
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(length, COMPARE_CHUNK));
    std::vector<uint8_t> ours(chunk), theirs(chunk);
    int64_t done = 0;
    while (done < length) {
        size_t want = static_cast<size_t>(std::min<int64_t>(length - done, chunk));
        size_t got = 0;
        while (got < want) {
            // pread may return less than asked, so both buffers are filled to want before they are
            // compared.
            ssize_t n = ::pread(_fd, ours.data() + got, want - got,
                                offset + done + static_cast<int64_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail("cannot read pack file");
            if (n == 0)
                throw std::runtime_error("pack file ended inside an entry");
            got += static_cast<size_t>(n);
        }
        got = 0;
        while (got < want) {
            ssize_t n =
                ::pread(fd, theirs.data() + got, want - got, done + static_cast<int64_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            // A file that shrank since fstat counts as different, just like one that cannot be
            // read.
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        if (std::memcmp(ours.data(), theirs.data(), want) != 0)
            return false;
        done += static_cast<int64_t>(want);
    }
    return true;
}

std::vector<uint8_t> PackStream::readRange(int64_t offset, int64_t length) {
    // The whole range is held in memory, and length must not be negative; 0 gives an empty vector
    // without a read.
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pread(_fd, bytes.data() + done, bytes.size() - done,
                            offset + static_cast<int64_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot read pack file");
        }
        if (n == 0)
            throw std::runtime_error("pack file ended inside an entry");
        done += static_cast<size_t>(n);
    }
    return bytes;
}

} // namespace velmor::client
