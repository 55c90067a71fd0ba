#pragma once
// The one home of the small file jobs: writing a buffer in full, reading a whole file with a
// bound, replacing a file so that a crash leaves the old or the new one, and resolving a name that
// came from outside (a server, an archive, a script) inside a folder.
//
//     auto target = Files::resolveInside(packFolder, entryName);
//     if (!target) return reject(entryName);          // "..", absolute, empty component, NUL
//     if (!Files::replace(*target, bytes, Files::Durability::Synced)) return diskError();
//
// Every function is safe to call from any thread; none logs (callers know what the file is for).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmor::engine {

class Files {
public:
    // How far replace() goes before it returns.
    enum class Durability {
        Atomic,  // rename over the target: readers see old or new, a power loss may lose both
        Flushed, // the new bytes reach the disk before the rename
        Synced,  // and the folder entry of the rename reaches the disk too
    };

    // One file name: not empty, not "." or "..", no path separator, no NUL.
    static bool isPlainName(std::string_view name);
    // A relative path below a folder: not empty, not absolute, no "." or ".." component, no empty
    // component, no backslash, no NUL.
    static bool isInside(std::string_view relative);
    // `folder / relative` when `relative` passes isInside; nothing otherwise. The folder itself
    // is never a result, so no caller can be led to delete or overwrite the folder it joins to.
    static std::optional<std::filesystem::path> resolveInside(const std::filesystem::path &folder,
                                                              std::string_view relative);

    // Writes every byte, going on after short writes and EINTR; false on any other failure.
    static bool writeAll(int fd, const void *data, std::size_t size);
    static bool writeAll(int fd, std::string_view bytes) {
        return writeAll(fd, bytes.data(), bytes.size());
    }

    // The whole file, or nothing when it cannot be read or is larger than `limit` bytes.
    static std::optional<std::string> readWhole(const std::filesystem::path &path,
                                                std::size_t limit = DEFAULT_READ_LIMIT);

    // Writes `bytes` to a temporary file beside `target` and renames it over the target, creating
    // missing parent folders. On failure the target is left as it was, no temporary remains and
    // errno tells why.
    static bool replace(const std::filesystem::path &target, std::span<const std::byte> bytes,
                        Durability durability);
    static bool replace(const std::filesystem::path &target, std::string_view bytes,
                        Durability durability) {
        return replace(target, std::as_bytes(std::span(bytes.data(), bytes.size())), durability);
    }

    // fsync of a folder, so that a rename or a new entry in it survives a power loss.
    static bool syncFolder(const std::filesystem::path &folder);

    static constexpr std::size_t DEFAULT_READ_LIMIT = std::size_t(1) << 30;
};

} // namespace velmor::engine
