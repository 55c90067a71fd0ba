// FileManager's path-string helpers, cached paths, digests and directory walks.
#include "update/FileManager.h"

#include "update/PathDefine.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace velmor {
namespace {

std::optional<std::string> s_cachePath;
std::optional<std::string> s_ifsExtractPath;
std::optional<std::string> ab_buildPath;

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string toLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string hexDigest(const unsigned char *digest, unsigned int size) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        text.push_back(HEX[digest[i] >> 4]);
        text.push_back(HEX[digest[i] & 0x0f]);
    }
    return text;
}

std::string md5Of(const void *data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_Digest(data, size, digest, &digestSize, EVP_md5(), nullptr) != 1)
        return {};
    return hexDigest(digest, digestSize);
}

// Files and subdirectories directly inside `directory`, each list in name order so that walks
// give the same result on every run.
void listSorted(const std::string &directory, std::vector<std::string> &files,
                std::vector<std::string> &directories) {
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError))
            directories.push_back(it->path().string());
        else
            files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    std::sort(directories.begin(), directories.end());
}

std::string lastPiece(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace

std::string FileManager::ReplacePathSymbol(std::string_view filePath) {
    std::string collapsed;
    collapsed.reserve(filePath.size());
    for (size_t i = 0; i < filePath.size(); ++i) {
        collapsed.push_back(filePath[i]);
        // One left-to-right pass over non-overlapping "//": the second slash of a pair is
        // dropped and scanning resumes after it, so "///" leaves "//".
        if (filePath[i] == '/' && i + 1 < filePath.size() && filePath[i + 1] == '/')
            ++i;
    }
    std::replace(collapsed.begin(), collapsed.end(), '\\', '/');
    return collapsed;
}

std::string FileManager::CombinePath(std::string_view path1, std::string_view path2) {
    std::string joined(path1);
    joined += '/';
    joined += path2;
    return ReplacePathSymbol(joined);
}

std::string FileManager::CombinePaths(const std::vector<std::string> &values) {
    if (values.empty())
        return {};
    if (values.size() == 1)
        return CombinePath(values[0], "");
    std::string path = CombinePath(values[0], values[1]);
    for (size_t i = 2; i < values.size(); ++i)
        path = CombinePath(path, values[i]);
    return path;
}

std::string FileManager::EraseExtension(std::string_view fullName) {
    size_t dot = fullName.rfind('.');
    if (dot != std::string_view::npos && dot > 0)
        return std::string(fullName.substr(0, dot));
    return std::string(fullName);
}

std::string FileManager::GetExtension(std::string_view fullName) {
    size_t dot = fullName.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && dot + 1 < fullName.size())
        return std::string(fullName.substr(dot));
    return {};
}

std::string FileManager::GetFullName(std::string_view fullPath) {
    size_t slash = fullPath.rfind('/');
    if (slash != std::string_view::npos && slash > 0)
        return std::string(fullPath.substr(slash + 1));
    return std::string(fullPath);
}

std::string FileManager::GetFullDirectory(std::string_view fullPath) {
    return fs::path(fullPath).parent_path().string();
}

const std::string &FileManager::GetCachePath() {
    if (!s_cachePath)
        s_cachePath = PathDefine::AppPersistentDataPathPath();
    return *s_cachePath;
}

std::string FileManager::GetCachePath(std::string_view fileName) {
    return CombinePath(GetCachePath(), fileName);
}

std::string FileManager::GetCachePathWithHeader(std::string_view fileName) {
    return LOCAL_PATH_HEADER + GetCachePath(fileName);
}

const std::string &FileManager::GetIFSExtractPath() {
    if (!s_ifsExtractPath)
        s_ifsExtractPath =
            (fs::path(GetCachePath()) / toLower(PathDefine::GetPlatformName())).string();
    return *s_ifsExtractPath;
}

const std::string &FileManager::GetBuildABPath() {
    if (!ab_buildPath)
        ab_buildPath = CombinePath("", PathDefine::GetPlatformName());
    return *ab_buildPath;
}

std::string FileManager::GetMd5(std::span<const uint8_t> data) {
    return md5Of(data.data(), data.size());
}

std::string FileManager::GetMd5(std::string_view str) {
    return md5Of(str.data(), str.size());
}

std::string FileManager::GetFileMd5(const std::string &filePath) {
    if (!IsFileExist(filePath))
        return {};
    if (auto bytes = ReadFile(filePath))
        return GetMd5(*bytes);
    // ReadFile gives nothing for an empty file too; that file's digest is the empty input's.
    // A file that could not be read gives the empty text, as a missing one does.
    return GetFileLength(filePath) == 0 ? GetMd5(std::string_view{}) : std::string{};
}

void FileManager::GetAllFile(const std::string &dirctoryPath, std::vector<std::string> &allFiles,
                             const std::optional<std::string> &removePath) {
    if (!IsDirectoryExist(dirctoryPath))
        return;
    std::vector<std::string> files, directories;
    listSorted(dirctoryPath, files, directories);
    for (const auto &file : files) {
        if (!endsWith(file, META_EXTENSION))
            allFiles.push_back(ReplacePathSymbol(file));
    }
    for (const auto &directory : directories) {
        std::string next = ReplacePathSymbol(EraseExtension(directory));
        if (!removePath || lastPiece(next) != *removePath)
            GetAllFile(next, allFiles, removePath);
    }
}

void FileManager::GetAllocateFile(const std::string &dirctoryPath, std::string_view extensionName,
                                  std::vector<std::string> &allFiles) {
    if (!IsDirectoryExist(dirctoryPath))
        return;
    std::vector<std::string> files, directories;
    listSorted(dirctoryPath, files, directories);
    for (const auto &file : files) {
        if (endsWith(file, extensionName))
            allFiles.push_back(ReplacePathSymbol(file));
    }
    for (const auto &directory : directories)
        GetAllocateFile(ReplacePathSymbol(EraseExtension(directory)), extensionName, allFiles);
}

void FileManager::StringSplit(
    std::string_view str, std::string_view splitStr,
    const std::function<void(const std::vector<std::string> &)> &callBack) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!str.empty() && blank(str.front()))
        str.remove_prefix(1);
    while (!str.empty() && blank(str.back()))
        str.remove_suffix(1);
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t i = 0; i < str.size(); ++i) {
        if (splitStr.find(str[i]) != std::string_view::npos) {
            pieces.emplace_back(str.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.emplace_back(str.substr(start));
    if (callBack)
        callBack(pieces);
}

void FileManager::GetAllDirectoryHierarchyByPath(std::string_view directoryPath,
                                                 std::vector<std::string> &directoryHierarchyList) {
    size_t start = 0;
    while (true) {
        size_t slash = directoryPath.find('/', start);
        if (slash == std::string_view::npos) {
            directoryHierarchyList.emplace_back(directoryPath.substr(start));
            return;
        }
        directoryHierarchyList.emplace_back(directoryPath.substr(start, slash - start));
        start = slash + 1;
    }
}

std::vector<uint8_t> &FileManager::Encrypt(std::vector<uint8_t> &text, std::string_view key) {
    // XOR-ing with each key byte in turn equals one XOR with all key bytes combined.
    uint8_t combined = 0;
    for (char k : key)
        combined ^= static_cast<uint8_t>(k);
    for (auto &byte : text)
        byte ^= combined;
    return text;
}

} // namespace velmor
