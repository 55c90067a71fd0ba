/*
 * Converts an object between JSON and its binary form, from stdin to stdout. Flags are checked
 * before any input is read, and an unknown one gives exit code 2. The whole input is then held in
 * memory and converted; an exception on the way prints its reason and gives 1.
 */
#include <cstdio>
#include <iostream>

#include "net/client/codec/ByteArray.h"
#include "net/client/data/TObject.h"
#include "wire/TypedDump.h"
#include "wire/WireCommands.h"

namespace velmor::wire {
namespace {

// Arguments must match an allowed flag exactly, so a file name is refused too. Only the first
// unknown one is reported.
bool onlyFlags(const std::vector<std::string> &args, std::initializer_list<const char *> allowed,
               const char *command) {
    for (const auto &arg : args) {
        bool known = false;
        for (const char *flag : allowed)
            known = known || arg == flag;
        if (!known) {
            std::cerr << "velmor-wire " << command << ": unknown option '" << arg << "'\n";
            return false;
        }
    }
    return true;
}

bool has(const std::vector<std::string> &args, const char *flag) {
    for (const auto &arg : args)
        if (arg == flag)
            return true;
    return false;
}

} // namespace

std::vector<unsigned char> readStdin() {
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    std::size_t got;
    // Just the bytes read are appended, zero bytes included, so binary input is kept whole; empty
    // input gives an empty vector.
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
        data.insert(data.end(), chunk, chunk + got);
    return data;
}

int runEncode(const std::vector<std::string> &args) {
    if (!onlyFlags(args, {"--compress"}, "encode"))
        return 2;
    auto input = readStdin();
    try {
        auto obj = client::TObject::newFromJson(std::string(input.begin(), input.end()));
        client::ByteArray bin = obj->toBinary();
        if (has(args, "--compress"))
            bin.compress();
        // Written only after every conversion step has succeeded, so input that fails to convert
        // leaves stdout empty.
        std::fwrite(bin.bytes().data(), 1, bin.bytes().size(), stdout);
        return 0;
    } catch (const std::exception &e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

int runDecode(const std::vector<std::string> &args) {
    if (!onlyFlags(args, {"--uncompress", "--json"}, "decode"))
        return 2;
    client::ByteArray bin(readStdin());
    try {
        // Must come before parsing, which reads the expanded bytes; only the flag tells this
        // command that the input is compressed.
        if (has(args, "--uncompress"))
            bin.uncompress();
        auto obj = client::TObject::newFromBinaryData(bin);
        std::cout << (has(args, "--json") ? obj->toJson() + "\n" : typedDump(*obj));
        return 0;
    } catch (const std::exception &e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

} // namespace velmor::wire
