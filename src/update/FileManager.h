#pragma once
// File and directory helpers with a fixed retry policy, path-string helpers, MD5 digests in one
// text form and a byte-scrambling helper.
//
// The retried operations try up to RETRY_ATTEMPTS times in a row; after the last failure they
// write one information line to the engine log, call the failure hook and report false. All
// callers run on the main thread; the cached paths are filled on first use without locking.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

enum class enFileOperation : int32_t {
    ReadFile = 0,
    WriteFile = 1,
    DeleteFile = 2,
    CreateDirectory = 3,
    DeleteDirectory = 4,
};

using DelegateOnOperateFileFail =
    std::function<void(const std::string &fullPath, enFileOperation fileOperation)>;

class FileManager {
public:
    static constexpr int RETRY_ATTEMPTS = 3;
    static constexpr const char *LOCAL_PATH_HEADER = "file://";
    static constexpr const char *META_EXTENSION = ".meta";

    // Called after a file operation has failed for good. Never empty: an empty function
    // assigned here is treated as the do-nothing hook.
    static DelegateOnOperateFileFail s_delegateOnOperateFileFail;

    static bool CreateDirectory(const std::string &directory);
    static bool DeleteFile(const std::string &filePath);
    static bool DeleteDirectory(const std::string &directory);
    static bool WriteFile(const std::string &filePath, std::span<const uint8_t> data);
    // Overwrites the start of the file with data[offset, offset + length), keeping the rest.
    static bool WriteFile(const std::string &filePath, std::span<const uint8_t> data,
                          int32_t offset, int32_t length);
    static int64_t GetFileLength(const std::string &filePath);
    // Nothing for a missing, unreadable or empty file.
    static std::optional<std::vector<uint8_t>> ReadFile(const std::string &filePath);
    // Overwrites the destination; failures are thrown to the caller.
    static void CopyFile(const std::string &srcFile, const std::string &dstFile);
    static bool IsDirectoryExist(const std::string &directory);
    static bool IsFileExist(const std::string &filePath);

    static bool ClearDirectory(const std::string &fullPath);
    static bool ClearDirectory(const std::string &fullPath,
                               const std::optional<std::vector<std::string>> &fileExtensionFilter,
                               const std::optional<std::vector<std::string>> &folderFilter);

    static std::string CombinePath(std::string_view path1, std::string_view path2);
    static std::string CombinePaths(const std::vector<std::string> &values);
    static std::string ReplacePathSymbol(std::string_view filePath);
    static std::string EraseExtension(std::string_view fullName);
    static std::string GetExtension(std::string_view fullName);
    static std::string GetFullName(std::string_view fullPath);
    static std::string GetFullDirectory(std::string_view fullPath);

    static const std::string &GetCachePath();
    static std::string GetCachePath(std::string_view fileName);
    static std::string GetCachePathWithHeader(std::string_view fileName);
    static std::string GetLocalPathHeader() { return LOCAL_PATH_HEADER; }
    static const std::string &GetIFSExtractPath();
    static const std::string &GetBuildABPath();

    static std::string GetMd5(std::span<const uint8_t> data);
    static std::string GetMd5(std::string_view str);
    static std::string GetFileMd5(const std::string &filePath);

    static void GetAllFile(const std::string &dirctoryPath, std::vector<std::string> &allFiles,
                           const std::optional<std::string> &removePath);
    static void GetAllocateFile(const std::string &dirctoryPath, std::string_view extensionName,
                                std::vector<std::string> &allFiles);
    static void StringSplit(std::string_view str, std::string_view splitStr,
                            const std::function<void(const std::vector<std::string> &)> &callBack);
    static void GetAllDirectoryHierarchyByPath(std::string_view directoryPath,
                                               std::vector<std::string> &directoryHierarchyList);

    // XORs every byte with every key byte in place and returns the same array.
    static std::vector<uint8_t> &Encrypt(std::vector<uint8_t> &text, std::string_view key);
};

} // namespace velmor
