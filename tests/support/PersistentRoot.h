#pragma once
// The persistent data path of a whole test program. Some classes fix their paths from it at
// first use (the resource manager), so every fixture of one program that reaches them uses
// this one folder, emptied per test, rather than a folder of its own: the tests then pass in
// any order and when the program runs whole. Removed when the process ends.

#include "engine/Paths.h"
#include "support/TempDir.h"

#include <filesystem>
#include <system_error>

namespace velmor::test {

inline const std::filesystem::path &persistentRootOfProcess() {
    static const TempDir dir;
    return dir.path();
}

// Empties the program's folder, even the parts a test made read-only, and makes it the
// persistent data path again (a test may have set another one).
inline const std::filesystem::path &freshPersistentRoot() {
    namespace fs = std::filesystem;
    const fs::path &root = persistentRootOfProcess();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto &entry : fs::directory_iterator(root, ec))
        fs::remove_all(entry.path(), ec);
    engine::Paths::setPersistentDataPath(root.string());
    return root;
}

} // namespace velmor::test
