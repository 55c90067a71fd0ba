/*
 * Gives a test its own folder on disk, with two helpers that write and read whole files byte for
 * byte. The object owns the folder, so a path taken from it is good only while the object lives.
 */
#pragma once
// A fresh directory below the system's temporary folder, removed with everything inside.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace velmor::test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmor-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so afterwards the pattern holds the real
        // folder name.
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        _path = pattern;
    }
    ~TempDir() {
        // Errors go into ec because a destructor must not throw. Owner rights come back first,
        // since a folder made read-only by a test could not be emptied.
        std::error_code ec;
        std::filesystem::permissions(_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(_path, ec);
    }
    // A copy would delete the same folder a second time.
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return _path; }
    std::string str() const { return _path.string(); }
    std::string operator/(const std::string &name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

inline void writeText(const std::filesystem::path &path, const std::string &text) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string readText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace velmor::test
