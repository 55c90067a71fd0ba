#pragma once
// One persistent data directory per test process for the picture, voice and local-file tests:
// those classes fix their directories at first use, so every test of the process shares it.
// Removed when the process ends.

#include "engine/Paths.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace velmor::test {

class MediaFiles {
public:
    static const std::filesystem::path &dir() {
        static MediaFiles files;
        return files._path;
    }

    static std::vector<unsigned char> read(const std::filesystem::path &path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    MediaFiles() {
        std::random_device seed;
        _path = std::filesystem::temp_directory_path() /
                ("velmor-media-" + std::to_string(seed()) + std::to_string(seed()));
        std::filesystem::create_directories(_path);
        engine::Paths::setPersistentDataPath(_path.string());
    }
    ~MediaFiles() {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }

    std::filesystem::path _path;
};

} // namespace velmor::test
