// velmor-pack list ARCHIVE
#include "pack/CommandLine.h"
#include "pack/Commands.h"

#include "update/FilePack20.h"

#include <cstdio>
#include <filesystem>

namespace {

using namespace velmor::pack;
using velmor::client::FilePack20;
using velmor::client::PackMode;

constexpr const char *USAGE =
    "usage: velmor-pack list ARCHIVE\n"
    "\n"
    "Prints one line per entry of the pack archive, in table order: the name, the offset of its\n"
    "first byte and its length, separated by blanks (control characters and backslashes in a\n"
    "name are printed as \\xNN). Reads the archive with the client's own\n"
    "reader and fails on a truncated table, a repeated name or a range outside the archive.\n"
    "\n"
    "  --help   this text\n";

// A name as one printable line: control bytes (and the backslash that introduces an escape)
// are written as \xNN, so a hostile name cannot rewrite the terminal or forge lines.
std::string printable(const std::string &name) {
    std::string out;
    // Read as unsigned char so that bytes from 0x80 up, as in UTF-8 names, do not turn negative
    // and pass for control codes; they are copied unchanged.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            // Room for the backslash, the x, two hex digits and the terminating zero: a newline
            // becomes \x0a and a backslash itself \x5c.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int listArchive(const std::vector<std::string> &args) {
    if (args.size() != 1)
        throw UsageError("expected ARCHIVE");
    const std::string &path = args[0];
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw std::runtime_error(path + ": no such file");
    int64_t size = static_cast<int64_t>(std::filesystem::file_size(path));
    FilePack20 pack(path, PackMode::Read);
    pack.ReadHeads();
    pack.Close();
    // The whole table is printed before any range is checked, so an archive with a bad entry still
    // shows its full listing ahead of the error.
    for (const auto &head : pack.heads()) {
        std::printf("%s %d %d\n", printable(head.fileName).c_str(), head.offset, head.len);
    }
    for (const auto &head : pack.heads()) {
        // The offset is widened before the addition, so 2147483647 + 1 gives 2147483648 instead of
        // overflowing an int. An entry may end exactly at the end: in a 100-byte archive offset 90
        // with length 10 passes, length 11 does not.
        if (head.offset < 0 || head.len < 0 || static_cast<int64_t>(head.offset) + head.len > size)
            throw std::runtime_error("entry \"" + printable(head.fileName) +
                                     "\" lies outside the archive (" + std::to_string(size) +
                                     " bytes)");
    }
    return EXIT_OK;
}

} // namespace

int runListCommand(int argc, char **argv) {
    return runCommand("list", USAGE, argc, argv, listArchive);
}
