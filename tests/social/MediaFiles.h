#pragma once
// One persistent data directory per test process for the picture, voice and local-file tests:
// those classes fix their directories at first use, so every test of the process shares it,
// the program's one persistent root. Removed when the process ends.

#include "engine/Paths.h"
#include "support/PersistentRoot.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velmor::test {

class MediaFiles {
public:
    // Also the persistent data path again: a test of another class may have set its own.
    static const std::filesystem::path &dir() {
        const std::filesystem::path &root = persistentRootOfProcess();
        engine::Paths::setPersistentDataPath(root.string());
        return root;
    }

    static std::vector<unsigned char> read(const std::filesystem::path &path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

} // namespace velmor::test
