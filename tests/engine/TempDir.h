#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it at the end.

#include <filesystem>
#include <string>

#include <unistd.h>

namespace velmor::engine::test {

class TempDir {
public:
    TempDir() {
        auto base = std::filesystem::temp_directory_path();
        std::string pattern = (base / "velmor-engine-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::filesystem::filesystem_error("mkdtemp", {});
        _path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return _path; }
    std::string file(const std::string &name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

} // namespace velmor::engine::test
