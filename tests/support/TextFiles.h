#pragma once
// Whole small files for tests: written with their missing folders, read back as they are.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace velmor::test {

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
