#include "update/FilePack20.h"

#include "engine/Files.h"
#include "net/client/base/Logger.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unordered_set>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmor::client {
namespace {

[[noreturn]] void failErrno(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// An entry name as the pack format reads it: "." pieces and doubled slashes mean nothing and
// ".." steps back, resolved by name (the tool that wrote the pack did the same), so two spellings
// of one file are one entry. This is the format's rule for what an entry may be called; whether the
// result may be written is Files::resolveInside's, which the caller asks. Throws when the name is
// absolute, climbs above the target or names the target itself.
std::string normalisedName(const std::string &name) {
    // The system would cut the name at a NUL byte and write some other file.
    if (name.find('\0') != std::string::npos)
        throw std::runtime_error("an entry name holds a NUL byte");
    if (name.empty() || name.front() == '/')
        throw std::runtime_error("entry \"" + name + "\" lies outside the target directory");
    // A climb above the start leaves a leading ".." in the lexical form, wherever it happened.
    std::string resolved = fs::path(name).lexically_normal().generic_string();
    while (!resolved.empty() && resolved.back() == '/')
        resolved.pop_back();
    if (resolved == ".." || resolved.rfind("../", 0) == 0)
        throw std::runtime_error("entry \"" + name + "\" lies outside the target directory");
    if (resolved.empty() || resolved == ".")
        throw std::runtime_error("entry \"" + name +
                                 "\" names no file inside the target directory");
    return resolved;
}

// The extension of a file name with its dot, or the empty text.
std::string extensionOf(const std::string &path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot + 1 == path.size())
        return {};
    return path.substr(dot);
}

std::vector<std::string> splitFilter(const std::optional<std::string> &filter) {
    std::vector<std::string> pieces;
    if (!filter || filter->empty())
        return pieces;
    size_t start = 0;
    while (true) {
        size_t bar = filter->find(FilePack20::FILTER_SEPARATOR, start);
        pieces.push_back(filter->substr(start, bar - start));
        if (bar == std::string::npos)
            return pieces;
        start = bar + 1;
    }
}

} // namespace

FilePack20::FilePack20(std::string packfile, PackMode mode)
    : _packfile(std::move(packfile)), _mode(mode) {}

FilePack20::~FilePack20() {
    if (_worker.joinable())
        _worker.join();
}

float FilePack20::Progress() const {
    int32_t total = _totalFile.load(std::memory_order_relaxed);
    if (total <= 0)
        return 0.0f;
    return static_cast<float>(_currenFile.load(std::memory_order_relaxed)) /
           static_cast<float>(total);
}

std::string FilePack20::Error() const {
    std::lock_guard lock(_errorLock);
    return _error;
}

void FilePack20::beginUnpack(const std::string &dirPath) {
    if (_mode == PackMode::Write)
        throw std::logic_error(MODE_WRITE_ERROR);
    {
        std::lock_guard lock(_lock_obj);
        if (executing)
            throw std::logic_error(EXECUTING_ERROR);
        executing = true;
    }
    try {
        Init(dirPath, std::nullopt, std::nullopt);
    } catch (...) {
        // No unpack runs, so the object must not stay marked as executing.
        std::lock_guard lock(_lock_obj);
        executing = false;
        throw;
    }
}

void FilePack20::UnPackFile(const std::string &dirPath) {
    beginUnpack(dirPath);
    runUnpack();
}

void FilePack20::UnPackFileSyn(const std::string &dirPath) {
    beginUnpack(dirPath);
    // A thread of an earlier unpack has finished its loop (executing was clear); reap it.
    if (_worker.joinable())
        _worker.join();
    _worker = std::thread([this] { runUnpack(); });
}

void FilePack20::Init(const std::string &dirPath, const std::optional<std::string> &filter,
                      const std::optional<std::vector<std::string>> &fileList) {
    std::string dir = dirPath;
    std::replace(dir.begin(), dir.end(), '\\', '/');
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    _dirDir = dir;
    if (!fs::is_directory(_dirDir))
        fs::create_directories(_dirDir);
    if (_mode == PackMode::Read)
        return;

    if (fileList) {
        _fileList = *fileList;
    } else {
        _fileList.clear();
        collectFiles(_dirDir, splitFilter(filter));
    }
    _totalFile.store(static_cast<int32_t>(_fileList.size()), std::memory_order_relaxed);
}

void FilePack20::collectFiles(const std::string &directory,
                              const std::vector<std::string> &excluded) {
    std::vector<std::string> files, directories;
    for (const auto &entry : fs::directory_iterator(directory)) {
        (entry.is_directory() ? directories : files).push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    std::sort(directories.begin(), directories.end());
    for (const auto &file : files) {
        if (std::find(excluded.begin(), excluded.end(), extensionOf(file)) == excluded.end())
            _fileList.push_back(file);
    }
    for (const auto &sub : directories)
        collectFiles(sub, excluded);
}

int FilePack20::ReadLeByte() {
    return _stream ? _stream->readByte() : -1;
}

int FilePack20::ReadLeShort() {
    int b0 = ReadLeByte();
    int b1 = ReadLeByte();
    return b0 | b1 << 8;
}

int FilePack20::ReadLeInt() {
    int b0 = ReadLeByte();
    int b1 = ReadLeByte();
    int b2 = ReadLeByte();
    int b3 = ReadLeByte();
    // Unsigned arithmetic: the top byte lands in the sign bit, as the format's signed fields
    // expect, and a byte read past the end (-1) still turns the value negative.
    return static_cast<int>(static_cast<uint32_t>(b0) | static_cast<uint32_t>(b1) << 8 |
                            (static_cast<uint32_t>(b2) | static_cast<uint32_t>(b3) << 8) << 16);
}

void FilePack20::ReadHeads() {
    if (_stream)
        return;
    _stream = std::make_unique<PackStream>(_packfile);
    ReadLeByte();
    ReadLeByte();
    int b2 = ReadLeByte();
    int b3 = ReadLeByte();
    // An archive shorter than its header gives a negative count: an empty archive.
    int32_t count = b2 | b3 << 8;
    _totalFile.store(count, std::memory_order_relaxed);

    _heads.clear();
    _headMap.clear();
    for (int32_t i = 0; i < count; ++i) {
        int lo = ReadLeByte();
        int hi = ReadLeByte();
        if (lo < 0 || hi < 0)
            throw std::runtime_error("pack file is truncated in its entry table");
        FileHead head;
        if (!_stream->readBytes(static_cast<size_t>(lo | hi << 8), head.fileName))
            throw std::runtime_error("pack file is truncated in its entry table");
        int bytes[8];
        for (int &b : bytes) {
            b = ReadLeByte();
            if (b < 0)
                throw std::runtime_error("pack file is truncated in its entry table");
        }
        auto le32 = [](const int *b) {
            return static_cast<int32_t>(
                static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
        };
        head.offset = le32(bytes);
        head.len = le32(bytes + 4);
        head.path = _dirDir + head.fileName;
        if (!_headMap.emplace(head.fileName, _heads.size()).second)
            throw std::runtime_error("duplicate entry name in pack file: \"" + head.fileName +
                                     "\"");
        _heads.push_back(std::move(head));
    }
}

void FilePack20::checkRange(const FileHead &head) const {
    if (head.offset < 0 || head.len < 0)
        throw std::runtime_error("entry \"" + head.fileName + "\" has a negative offset or length");
    if (static_cast<int64_t>(head.offset) + head.len > _stream->size())
        throw std::runtime_error("entry \"" + head.fileName +
                                 "\" reaches past the end of the pack file");
}

std::optional<std::vector<uint8_t>> FilePack20::GetFile(const FileHead &head) {
    if (!_stream)
        return std::nullopt;
    checkRange(head);
    return _stream->readRange(head.offset, head.len);
}

void FilePack20::Close() {
    _stream.reset();
}

namespace {

// Closes a descriptor on every way out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

void FilePack20::writeEntry(const FileHead &head, const std::string &resolved) {
    checkRange(head);
    Fd dir{::open(_dirDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0)
        failErrno("cannot open " + _dirDir);
    std::string_view rest(resolved);
    for (size_t slash; (slash = rest.find('/')) != std::string_view::npos;
         rest = rest.substr(slash + 1)) {
        std::string piece(rest.substr(0, slash));
        if (::mkdirat(dir.fd, piece.c_str(), 0755) != 0 && errno != EEXIST)
            failErrno("cannot create the folder of " + resolved);
        int next = ::openat(dir.fd, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            throw std::runtime_error("entry \"" + head.fileName +
                                     "\" passes through a symlink or a file in the target");
        ::close(dir.fd);
        dir.fd = next;
    }
    const std::string leaf(rest);
    const std::string target = _dirDir + resolved;
    // Made new, never truncated and rewritten: a link planted where the file goes (symbolic
    // or hard) is never written through, and a file system that flushes a truncated file when
    // it is closed (ext4's guard for rewritten files) has nothing to flush.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dir.fd, leaf.c_str(), flags, 0644);
    if (fd < 0 && errno == EEXIST) {
        // A file already there with the entry's bytes stays as it is: an update that changes
        // a few files of many writes only those. Anything else there goes first. Non-blocking,
        // so that a planted FIFO cannot stall the look.
        {
            Fd existing{
                ::openat(dir.fd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
            if (existing.fd >= 0 && _stream->sameAs(head.offset, head.len, existing.fd))
                return;
        }
        if (::unlinkat(dir.fd, leaf.c_str(), 0) == 0)
            fd = ::openat(dir.fd, leaf.c_str(), flags, 0644);
    }
    if (fd < 0)
        failErrno("cannot create " + target);
    try {
        _stream->copyRange(head.offset, head.len, fd);
    } catch (...) {
        ::close(fd);
        // A file cut short (a full disk) must not pass for the stored one.
        ::unlinkat(dir.fd, leaf.c_str(), 0);
        throw;
    }
    if (::close(fd) != 0) {
        int error = errno;
        ::unlinkat(dir.fd, leaf.c_str(), 0);
        errno = error;
        failErrno("cannot write " + target);
    }
}

void FilePack20::unpackEntries() {
    ReadHeads();
    // Names that differ only in "." pieces or doubled slashes are one file: like two equal
    // names, they are found before anything is written. Names that leave the target stop the
    // unpack where they stand.
    std::unordered_set<std::string> names;
    for (const auto &head : _heads) {
        std::string resolved;
        try {
            resolved = normalisedName(head.fileName);
        } catch (const std::exception &) {
            continue;
        }
        if (!names.insert(resolved).second)
            throw std::runtime_error("duplicate entry name in pack file: \"" + head.fileName +
                                     "\"");
    }
    for (const auto &head : _heads) {
        std::string resolved = normalisedName(head.fileName);
        if (!engine::Files::resolveInside(_dirDir, resolved))
            throw std::runtime_error("entry \"" + head.fileName +
                                     "\" lies outside the target directory");
        writeEntry(head, resolved);
        _currenFile.fetch_add(1, std::memory_order_relaxed);
    }
}

void FilePack20::runUnpack() {
    std::string error;
    try {
        unpackEntries();
    } catch (const std::exception &e) {
        Logger::error(e);
        error = e.what();
    } catch (...) {
        error = UNKNOWN_ERROR;
        Logger::error(error);
    }
    finish(std::move(error));
}

void FilePack20::finish(std::string error) {
    Close();
    // Give the copy buffers back to the system at once rather than at the next allocation.
    ::malloc_trim(0);
    {
        std::lock_guard lock(_errorLock);
        _error = std::move(error);
    }
    _complete.store(true, std::memory_order_release);
    std::lock_guard lock(_lock_obj);
    executing = false;
}

} // namespace velmor::client
