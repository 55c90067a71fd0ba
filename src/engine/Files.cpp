/*
 * Works on POSIX descriptors directly, which gives it control over short transfers, interrupted
 * calls and flushing. The name checks build on each other: resolveInside() asks isInside(), which
 * splits the path and runs isPlainName() on the components, looking at the text alone and never at
 * the disk. replace() chains a temporary file, writeAll(), an optional fsync, a rename and an
 * optional syncFolder(), in that order.
 */
#include "engine/Files.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::engine {
namespace fs = std::filesystem;

namespace {

// The backslash counts too, although POSIX allows it within a file name, so "a\b" is not a plain
// name.
bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// A name no other writer of the same target picks at the same moment (threads or processes).
fs::path temporaryBeside(const fs::path &target) {
    static std::atomic<unsigned> counter{0};
    // The temporary sits in the target's own folder because rename() cannot cross file systems.
    // For "a.txt" in process 12, the first name is ".a.txt.tmp12.0".
    return target.parent_path() /
           ("." + target.filename().string() + ".tmp" + std::to_string(::getpid()) + "." +
            std::to_string(counter.fetch_add(1)));
}

} // namespace

bool Files::isPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name)
        if (isSeparator(c) || c == '\0')
            return false;
    return true;
}

bool Files::isInside(std::string_view relative) {
    if (relative.empty() || isSeparator(relative.front()))
        return false;
    std::size_t start = 0;
    // The bound is <= so that a trailing separator is seen as an empty component: "a/" passes "a",
    // then start is 2, equal to the size, and the empty rest is refused. For "a/b" start ends at
    // 4, past the size of 3, and the path is accepted.
    while (start <= relative.size()) {
        std::size_t end = start;
        while (end < relative.size() && !isSeparator(relative[end]))
            ++end;
        if (!isPlainName(relative.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}

std::optional<fs::path> Files::resolveInside(const fs::path &folder, std::string_view relative) {
    if (!isInside(relative))
        return std::nullopt;
    return folder / fs::path(std::string(relative));
}

bool Files::writeAll(int fd, const void *data, std::size_t size) {
    auto *bytes = static_cast<const char *>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> Files::readWhole(const fs::path &path, std::size_t limit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<std::string> out;
    // The limit is tested before the buffer is allocated, so an oversized file costs no memory; a
    // file of exactly `limit` bytes is still read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::size_t>(info.st_size) <= limit) {
        std::string bytes;
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        bool ok = true;
        // The size from fstat() bounds the loop, so bytes appended during the read are left out.
        while (done < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0; // the file shrank while we read: keep what is there
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        if (ok) {
            // Cuts the zero-filled tail of a file that shrank: 10 bytes expected and 6 read leaves
            // 6.
            bytes.resize(done);
            out = std::move(bytes);
        }
    }
    ::close(fd);
    return out;
}

bool Files::syncFolder(const fs::path &folder) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool Files::replace(const fs::path &target, std::span<const std::byte> bytes,
                    Durability durability) {
    std::error_code ec;
    // The error code is not looked at: if the folder is still missing, the open below fails.
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), ec);
    fs::path temporary = temporaryBeside(target);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    // Must come before the rename, or a power loss could leave the target's name on data that
    // never reached the disk.
    if (ok && durability != Durability::Atomic)
        ok = ::fsync(fd) == 0;
    // close() stands first in the expression so that the descriptor is released even after a
    // failed write.
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        // unlink() may change errno, so the cause of the failure is kept across it.
        int why = errno;
        ::unlink(temporary.c_str());
        errno = why;
        return false;
    }
    if (durability == Durability::Synced)
        syncFolder(target.has_parent_path() ? target.parent_path() : fs::path("."));
    return true;
}

} // namespace velmor::engine
