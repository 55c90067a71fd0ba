#pragma once
// Reader of the pack archive format: a 4-byte header with the entry count, a table of
// (name, offset, length) entries and a data area, all little-endian, without compression.
// It writes every entry below a target directory, on the calling thread (UnPackFile) or on a
// thread of its own (UnPackFileSyn) that the caller polls once per frame.
//
// Threads: the caller starts an unpack and polls Progress, Complete and Error; the worker runs
// the unpack loop and owns the stream, the entry table and the counters while it runs.
// `executing` is guarded by _lock_obj. `Complete` is published with release ordering after the
// last file and the archive are closed, so a poller that reads it true (acquire) also sees every
// written file and the final Error; Error has a lock of its own so it may be read at any time.
// `_currenFile` and `_totalFile` are atomics the poller may see one step late.
//
// A failure of the unpack loop is logged through the framework Logger (from the worker thread)
// before Complete is published. An object serves one unpack; destroying it waits for a running
// background unpack to end.

#include "update/FileHead.h"
#include "update/IFilePack.h"
#include "update/PackMode.h"
#include "update/PackStream.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velmor::client {

class FilePack20 : public IFilePack {
public:
    static constexpr const char *MODE_WRITE_ERROR = "pack mode is write!";
    static constexpr const char *EXECUTING_ERROR = "pack opt executing!";
    static constexpr const char *UNKNOWN_ERROR = "unknown error while unpacking";
    static constexpr char FILTER_SEPARATOR = '|';

    FilePack20(std::string packfile, PackMode mode);
    ~FilePack20() override;
    FilePack20(const FilePack20 &) = delete;
    FilePack20 &operator=(const FilePack20 &) = delete;

    // Both throw std::logic_error with MODE_WRITE_ERROR or EXECUTING_ERROR, and rethrow the
    // error of a target directory that cannot be created; no unpack runs then.
    void UnPackFileSyn(const std::string &dirPath) override;
    void UnPackFile(const std::string &dirPath) override;

    float Progress() const override;
    bool Complete() const override { return _complete.load(std::memory_order_acquire); }
    std::string Error() const override;

    // Normalises and creates the target directory; in write mode also collects the files below
    // it, leaving out the extensions listed in `filter` ("a|b").
    void Init(const std::string &dirPath, const std::optional<std::string> &filter,
              const std::optional<std::vector<std::string>> &fileList);
    // Opens the archive and reads the entry table (once; later calls keep what was read).
    // Throws on a missing archive, a truncated table or a duplicate name.
    void ReadHeads();
    // The bytes of one entry, or nothing while the archive is not open. Throws when the range
    // lies outside the archive.
    std::optional<std::vector<uint8_t>> GetFile(const FileHead &head);
    void Close();

    int ReadLeByte();
    int ReadLeShort();
    int ReadLeInt();

    const std::string &packfile() const { return _packfile; }
    PackMode mode() const { return _mode; }
    const std::string &dirDir() const { return _dirDir; }
    int32_t totalFile() const { return _totalFile.load(std::memory_order_relaxed); }
    int32_t currenFile() const { return _currenFile.load(std::memory_order_relaxed); }
    const std::vector<std::string> &fileList() const { return _fileList; }
    // The entry table in table order.
    const std::vector<FileHead> &heads() const { return _heads; }

private:
    void beginUnpack(const std::string &dirPath);
    void runUnpack();
    void unpackEntries();
    // Writes the entry at `resolved` (a name that passed the path-safety check) below the target
    // directory without following a symlink on the way: a link planted in the target is
    // replaced, never written through, and a linked folder refuses the entry. A regular file
    // that already holds the entry's bytes is left untouched.
    void writeEntry(const FileHead &head, const std::string &resolved);
    void checkRange(const FileHead &head) const;
    void collectFiles(const std::string &directory, const std::vector<std::string> &excluded);
    void finish(std::string error);

    std::string _packfile;
    PackMode _mode;
    std::string _dirDir;
    std::string _rootDir;
    std::atomic<int32_t> _totalFile{0};
    std::atomic<int32_t> _currenFile{0};
    std::unique_ptr<PackStream> _stream;
    std::vector<std::string> _fileList;
    std::vector<FileHead> _heads;
    std::unordered_map<std::string, size_t> _headMap;

    bool executing = false;
    std::mutex _lock_obj;
    std::atomic<bool> _complete{false};
    mutable std::mutex _errorLock;
    std::string _error;
    std::thread _worker;
};

} // namespace velmor::client
