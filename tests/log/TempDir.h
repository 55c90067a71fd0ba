#pragma once
// A fresh directory under the system's temporary folder, removed with everything inside when
// the test ends.

#include <filesystem>
#include <random>
#include <string>

namespace velmor::test {

class TempDir {
public:
    TempDir() {
        std::random_device seed;
        _path = std::filesystem::temp_directory_path() /
                ("velmor-test-" + std::to_string(seed()) + std::to_string(seed()));
        std::filesystem::create_directories(_path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return _path; }
    std::string str() const { return _path.string(); }

private:
    std::filesystem::path _path;
};

} // namespace velmor::test
