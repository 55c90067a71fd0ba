// Feeds arbitrary bytes to the pack archive reader as a file and unpacks them. Whatever the
// bytes, the unpack must end (Complete) and write nothing outside its target directory.
#include "net/client/base/Logger.h"
#include "update/FilePack20.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path &workDir() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "velmor-fuzz-pack-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Most inputs fail; their error lines would only slow the run down.
    static const bool quiet = [] {
        velmor::client::Logger::setLoggerPrint(
            [](velmor::client::LoggerLevel, const std::string &) {});
        return true;
    }();
    (void)quiet;
    const fs::path &work = workDir();
    fs::path archive = work / "input.bytes";
    fs::path outer = work / "outer";
    fs::path target = outer / "target";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    fs::remove_all(outer);
    fs::create_directories(outer);

    velmor::client::FilePack20 pack(archive.string(), velmor::client::PackMode::Read);
    pack.UnPackFile(target.string());
    if (!pack.Complete())
        std::abort();
    for (const auto &entry : fs::directory_iterator(outer)) {
        if (entry.path() != target) {
            std::fprintf(stderr, "entry escaped the target: %s\n", entry.path().c_str());
            std::abort();
        }
    }
    return 0;
}
