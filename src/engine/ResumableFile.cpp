/*
 * Writes a download's body into a partial file and keeps a sidecar beside it that says which
 * address and validator the bytes belong to. open() decides from the two files whether there is
 * anything to resume, begin() compares that with the server's answer and sets the start offset,
 * write() adds the body from there, and finish() flushes and closes. Only begin() turns acceptance
 * on, so a body that arrives without it is dropped.
 */
#include "engine/ResumableFile.h"

#include "engine/Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::engine {
namespace {

std::string headerOf(const std::map<std::string, std::string> &headers, const char *name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// The validator of a response: a strong ETag, else Last-Modified. A weak ETag ("W/...") may not
// be used with If-Range.
std::string validatorOf(const std::map<std::string, std::string> &headers) {
    std::string etag = headerOf(headers, "etag");
    if (!etag.empty() && etag.rfind("W/", 0) != 0)
        return etag;
    return headerOf(headers, "last-modified");
}

// The first byte of "bytes FIRST-LAST/TOTAL", or -1.
long long contentRangeStart(const std::string &value) {
    const std::string unit = "bytes ";
    if (value.rfind(unit, 0) != 0)
        return -1;
    long long first = 0;
    std::size_t at = unit.size();
    if (at >= value.size() || value[at] < '0' || value[at] > '9')
        return -1;
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
        // Tested before the multiplication, so the value stays far below the limit of long long
        // however many digits follow.
        if (first > (1LL << 50))
            return -1;
        first = first * 10 + (value[at] - '0');
    }
    return at < value.size() && value[at] == '-' ? first : -1;
}

// The sidecar is split at line breaks, so an address or validator containing one could not be read
// back as written.
bool plainLine(const std::string &text) {
    for (char c : text)
        if (c == '\n' || c == '\r' || c == '\0')
            return false;
    return true;
}

} // namespace

// Closes without flushing or deleting: the partial file and its sidecar stay for a later try.
ResumableFile::~ResumableFile() {
    close();
}

void ResumableFile::close() {
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
}

bool ResumableFile::open(const std::string &path, const std::string &url, bool resume,
                         std::string &error) {
    _path = path;
    _url = url;
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    // Opened without O_TRUNC, because the old bytes must survive until the server's answer shows
    // whether they are still of use.
    _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (_fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // Folders, devices and pipes are refused, since truncating and writing at offsets need a
    // regular file.
    if (::fstat(_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot use " + path + " as a download file";
        close();
        return false;
    }
    // From here on, each early return of true means a usable file with nothing to resume: the
    // offset is not set, and a 200 will empty the file.
    if (!resume || info.st_size <= 0)
        return true;
    auto sidecar = Files::readWhole(validatorPath(path), VALIDATOR_LIMIT);
    if (!sidecar)
        return true;
    // The first line must equal the address asked for, so bytes fetched from another address are
    // not continued.
    std::size_t newline = sidecar->find('\n');
    if (newline == std::string::npos || sidecar->substr(0, newline) != url)
        return true;
    std::string validator = sidecar->substr(newline + 1);
    if (!validator.empty() && validator.back() == '\n')
        validator.pop_back();
    if (validator.empty() || !plainLine(validator))
        return true;
    _validator = validator;
    // Body bytes are written in order from the start offset, so the file's size is also the
    // position of the next byte wanted.
    _resumeOffset = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool ResumableFile::begin(int status, const std::map<std::string, std::string> &headers,
                          std::string &error) {
    _accepted = false;
    if (_fd < 0) {
        error = "no download file";
        return false;
    }
    if (status == 416) {
        // The partial file is not a prefix of what the server has: start again next time.
        if (::ftruncate(_fd, 0) != 0) {
        }
        ::unlink(validatorPath(_path).c_str());
        return true;
    }
    if (status == 206) {
        long long first = contentRangeStart(headerOf(headers, "content-range"));
        // With 500 bytes on disk only a part starting at 500 fits; another start would leave a gap
        // or overwrite. A 206 is also refused when nothing was being resumed.
        if (_resumeOffset == 0 || first != static_cast<long long>(_resumeOffset)) {
            error = "the server sent a part that does not continue the file";
            ::ftruncate(_fd, 0);
            ::unlink(validatorPath(_path).c_str());
            return false;
        }
        _start = _resumeOffset;
    } else if (status == 200) {
        _start = 0;
    } else {
        return true; // an error answer: its body is not the file
    }
    // For a 200 this drops the old bytes, or a shorter new body would keep their tail. It comes
    // before the sidecar is replaced, so a process killed in between leaves an empty file, which
    // open() does not resume.
    if (::ftruncate(_fd, static_cast<off_t>(_start)) != 0) {
        error = "cannot write " + _path + ": " + std::strerror(errno);
        return false;
    }
    std::string validator = validatorOf(headers);
    // Without a usable validator the sidecar goes, and with it the chance to resume: the next try
    // starts from zero.
    if (validator.empty() || !plainLine(validator) || !plainLine(_url)) {
        ::unlink(validatorPath(_path).c_str());
    } else if (status == 200 || validator != _validator) {
        // The sidecar names the bytes that follow, so it reaches the disk before them.
        if (!Files::replace(validatorPath(_path), _url + "\n" + validator + "\n",
                            Files::Durability::Flushed)) {
            error = "cannot write " + validatorPath(_path) + ": " + std::strerror(errno);
            return false;
        }
    }
    // Counts this response only: after resuming at 500 and receiving 200 bytes, start() is 500 and
    // written() is 200.
    _written = 0;
    _accepted = true;
    return true;
}

bool ResumableFile::write(const void *data, std::size_t size, std::string &error) {
    // The body of an error answer is dropped but reported as success, so the caller can read it to
    // its end.
    if (!_accepted)
        return true;
    const char *bytes = static_cast<const char *>(data);
    std::size_t done = 0;
    // pwrite may take only part of the data, so the rest is tried again at its own offset: start
    // 500, 200 written and 50 done continue at 750.
    while (done < size) {
        ssize_t n =
            ::pwrite(_fd, bytes + done, size - done, static_cast<off_t>(_start + _written + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = "cannot write " + _path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Advanced only once the whole block is in, so a failed call leaves the count as it was.
    _written += size;
    return true;
}

bool ResumableFile::finish(std::string &error) {
    if (_fd < 0)
        return true;
    // Only an accepted body is flushed; otherwise there are no new bytes to keep.
    bool ok = !_accepted || ::fdatasync(_fd) == 0;
    if (!ok)
        error = "cannot write " + _path + ": " + std::strerror(errno);
    // close() stands first in the condition so that the descriptor is released even when the flush
    // failed.
    ok = ::close(_fd) == 0 && ok;
    _fd = -1;
    return ok;
}

// Works from the path alone, and files that do not exist are no error.
void ResumableFile::forget(const std::string &path) {
    ::unlink(path.c_str());
    ::unlink(validatorPath(path).c_str());
}

} // namespace velmor::engine
