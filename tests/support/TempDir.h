#pragma once
// A fresh folder below the system's temporary folder, removed with everything in it when the
// test ends (even the parts a test made read-only).

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace velmor::test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmor-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        _path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(_path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return _path; }
    std::string str() const { return _path.string(); }
    std::string file(const std::string &name) const { return (_path / name).string(); }
    std::string operator/(const std::string &name) const { return file(name); }

private:
    std::filesystem::path _path;
};

} // namespace velmor::test
