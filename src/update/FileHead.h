#pragma once

#include <cstdint>
#include <string>

namespace velmor::client {

// One entry of a pack archive's table.
struct FileHead {
    std::string path;     // target directory followed by the name
    std::string fileName; // the name as stored
    int32_t offset = 0;   // first byte, counted from the start of the archive
    int32_t len = 0;      // size in bytes
};

} // namespace velmor::client
