#pragma once
// Whether a thread of a given name is alive in this process, read from /proc: a test waits for a
// connection's threads to end before it looks for what they could still have reported.

#include <dirent.h>

#include <fstream>
#include <string>

namespace velmor::test {

// The name is cut to the system's 15 characters, as thread names are.
inline bool threadAlive(const std::string &name) {
    const std::string shown = name.substr(0, 15);
    bool found = false;
    if (DIR *dir = ::opendir("/proc/self/task")) {
        while (dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == shown) {
                found = true;
                break;
            }
        }
        ::closedir(dir);
    }
    return found;
}

} // namespace velmor::test
