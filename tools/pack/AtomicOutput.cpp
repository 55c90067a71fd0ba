/*
 * Builds a file under a temporary name and moves it into place at the end. The constructor opens
 * the temporary file, callers fill it through write() or the raw descriptor, and commit() closes
 * and renames it. The destructor removes whatever was not committed.
 */
#include "pack/AtomicOutput.h"

#include "engine/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmor::pack {
namespace {

[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

AtomicOutput::AtomicOutput(std::string target) : _target(std::move(target)) {
    fs::path parent = fs::path(_target).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec)
            throw std::runtime_error("cannot create " + parent.string() + ": " + ec.message());
    }
    // Checked early, since the rename would otherwise fail only after all the data was written.
    if (fs::is_directory(_target))
        throw std::runtime_error(_target + " is a directory");
    // The same folder means the same filesystem, which rename() needs. mkstemp overwrites the X's
    // in place, so _temporary then holds the real name.
    _temporary = _target + ".tmp-XXXXXX";
    _fd = ::mkstemp(_temporary.data());
    if (_fd < 0)
        fail("cannot create a temporary file beside " + _target);
    // mkstemp makes the file private; outputs are ordinary files readable by others.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(_fd, 0666 & ~mask);
}

AtomicOutput::~AtomicOutput() {
    if (_fd >= 0)
        ::close(_fd);
    if (!_committed)
        ::unlink(_temporary.c_str());
}

void AtomicOutput::write(std::span<const uint8_t> bytes) {
    if (!engine::Files::writeAll(_fd, bytes.data(), bytes.size()))
        fail("cannot write " + _temporary);
}

void AtomicOutput::write(const std::string &bytes) {
    write(std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
}

void AtomicOutput::commit(bool durable) {
    if (durable && ::fsync(_fd) != 0)
        fail("cannot write " + _temporary);
    int fd = _fd;
    // Cleared before close() so that the destructor cannot close the descriptor number a second
    // time, even if close() fails.
    _fd = -1;
    if (::close(fd) != 0)
        fail("cannot write " + _temporary);
    if (::rename(_temporary.c_str(), _target.c_str()) != 0)
        fail("cannot rename to " + _target);
    // Set last: a failure in an earlier step still lets the destructor unlink.
    _committed = true;
}

} // namespace velmor::pack
