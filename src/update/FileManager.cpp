#include "update/FileManager.h"

#include "engine/Debug.h"
#include "engine/Files.h"
#include "log/Log.h"

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmor {

DelegateOnOperateFileFail FileManager::s_delegateOnOperateFileFail = [](const std::string &,
                                                                        enFileOperation) {};

namespace {

constexpr const char *ERROR_SEPARATOR = " Error! Exception = ";

[[noreturn]] void throwErrno(const char *what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Closes the descriptor on every path out of an attempt, failed or not.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : _fd(fd) {}
    ~FileDescriptor() {
        if (_fd >= 0)
            ::close(_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return _fd; }
    void close() {
        int fd = _fd;
        _fd = -1;
        if (::close(fd) != 0)
            throwErrno("close");
    }

private:
    int _fd;
};

void writeAll(int fd, std::span<const uint8_t> data) {
    if (!engine::Files::writeAll(fd, data.data(), data.size()))
        throwErrno("write");
}

void writeFileAt(const std::string &filePath, std::span<const uint8_t> data, int flags) {
    FileDescriptor fd(::open(filePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644));
    if (fd.get() < 0)
        throwErrno("open");
    writeAll(fd.get(), data);
    fd.close();
}

void callHook(const std::string &path, enFileOperation operation) {
    if (FileManager::s_delegateOnOperateFileFail)
        FileManager::s_delegateOnOperateFileFail(path, operation);
}

// Runs `attempt` up to RETRY_ATTEMPTS times; on the last failure logs "<verb><path> Error! ..."
// and returns false.
template <typename Attempt>
bool retry(const char *verb, const std::string &path, Attempt &&attempt) {
    std::string lastError;
    for (int i = 0; i < FileManager::RETRY_ATTEMPTS; ++i) {
        try {
            attempt();
            return true;
        } catch (const std::exception &e) {
            lastError = e.what();
        }
    }
    engine::Debug::Log(std::string(verb) + path + ERROR_SEPARATOR + lastError);
    return false;
}

bool failWithHook(const std::string &path, enFileOperation operation) {
    callHook(path, operation);
    return false;
}

} // namespace

bool FileManager::IsDirectoryExist(const std::string &directory) {
    std::error_code ec;
    return !directory.empty() && fs::is_directory(directory, ec);
}

bool FileManager::IsFileExist(const std::string &filePath) {
    std::error_code ec;
    return !filePath.empty() && fs::is_regular_file(filePath, ec);
}

bool FileManager::CreateDirectory(const std::string &directory) {
    if (IsDirectoryExist(directory))
        return true;
    if (retry("Create Directory ", directory, [&] { fs::create_directories(directory); }))
        return true;
    return failWithHook(directory, enFileOperation::CreateDirectory);
}

bool FileManager::DeleteFile(const std::string &filePath) {
    if (!IsFileExist(filePath))
        return true;
    if (retry("Delete File ", filePath, [&] { fs::remove(filePath); }))
        return true;
    return failWithHook(filePath, enFileOperation::DeleteFile);
}

bool FileManager::DeleteDirectory(const std::string &directory) {
    if (!IsDirectoryExist(directory))
        return true;
    if (retry("Delete Directory ", directory, [&] { fs::remove_all(directory); }))
        return true;
    return failWithHook(directory, enFileOperation::DeleteDirectory);
}

bool FileManager::WriteFile(const std::string &filePath, std::span<const uint8_t> data) {
    if (retry("Write File ", filePath, [&] { writeFileAt(filePath, data, O_TRUNC); }))
        return true;
    DeleteFile(filePath);
    return failWithHook(filePath, enFileOperation::WriteFile);
}

bool FileManager::WriteFile(const std::string &filePath, std::span<const uint8_t> data,
                            int32_t offset, int32_t length) {
    auto attempt = [&] {
        FileDescriptor fd(::open(filePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (fd.get() < 0)
            throwErrno("open");
        if (offset < 0 || length < 0 || static_cast<size_t>(offset) > data.size() ||
            static_cast<size_t>(length) > data.size() - static_cast<size_t>(offset))
            throw std::out_of_range("offset " + std::to_string(offset) + " and length " +
                                    std::to_string(length) + " exceed " +
                                    std::to_string(data.size()) + " bytes");
        writeAll(fd.get(), data.subspan(static_cast<size_t>(offset), static_cast<size_t>(length)));
        fd.close();
    };
    if (retry("Write File ", filePath, attempt))
        return true;
    DeleteFile(filePath);
    return failWithHook(filePath, enFileOperation::WriteFile);
}

int64_t FileManager::GetFileLength(const std::string &filePath) {
    if (!IsFileExist(filePath))
        return 0;
    int64_t length = 0;
    if (!retry("Get FileLength of ", filePath,
               [&] { length = static_cast<int64_t>(fs::file_size(filePath)); }))
        return 0;
    return length;
}

std::optional<std::vector<uint8_t>> FileManager::ReadFile(const std::string &filePath) {
    if (!IsFileExist(filePath)) {
        // The shell's own log facade, with its time and level, as every reader of a file here.
        Log::Error("file path is not exit :" + filePath);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    try {
        FileDescriptor fd(::open(filePath.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0)
            throwErrno("open");
        uint8_t chunk[64 * 1024];
        while (true) {
            ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throwErrno("read");
            }
            if (n == 0)
                break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
    } catch (const std::exception &e) {
        Log::Error("Read File " + filePath + ERROR_SEPARATOR + e.what());
        return std::nullopt;
    }
    if (bytes.empty())
        return std::nullopt;
    return bytes;
}

void FileManager::CopyFile(const std::string &srcFile, const std::string &dstFile) {
    fs::copy_file(srcFile, dstFile, fs::copy_options::overwrite_existing);
}

namespace {

// The full paths of the files (or the subdirectories) directly inside `directory`, listed before
// anything is removed so that deleting does not disturb the listing.
std::vector<std::string> listDirectory(const std::string &directory, bool directories) {
    std::vector<std::string> paths;
    for (const auto &entry : fs::directory_iterator(directory)) {
        if (entry.is_directory() == directories)
            paths.push_back(entry.path().string());
    }
    return paths;
}

} // namespace

bool FileManager::ClearDirectory(const std::string &fullPath) {
    try {
        for (const auto &path : listDirectory(fullPath, false))
            fs::remove(path);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

namespace {

bool containsAny(const std::string &text, const std::vector<std::string> &filters) {
    for (const auto &filter : filters) {
        if (text.find(filter) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

bool FileManager::ClearDirectory(const std::string &fullPath,
                                 const std::optional<std::vector<std::string>> &fileExtensionFilter,
                                 const std::optional<std::vector<std::string>> &folderFilter) {
    try {
        if (fileExtensionFilter) {
            for (const auto &path : listDirectory(fullPath, false))
                if (containsAny(path, *fileExtensionFilter))
                    DeleteFile(path);
        }
        if (folderFilter) {
            for (const auto &path : listDirectory(fullPath, true))
                if (containsAny(path, *folderFilter))
                    DeleteDirectory(path);
        }
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace velmor
