// velmor-wire: command-line client and codec tool for the game protocol.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "wire/WireCommands.h"

namespace {

const char *USAGE =
    "usage: velmor-wire COMMAND [options]\n"
    "       velmor-wire --version\n"
    "\n"
    "  call HOST:PORT CMD [JSON] [--events N] [--timeout S] [--http]\n"
    "      Connect, send CMD with the JSON parameters (without JSON: no parameters) and wait\n"
    "      for the answer. Prints 'result <code>' and the response JSON; with --events N it then\n"
    "      waits for N server events and prints 'event <cmd> <json>' for each. --timeout S\n"
    "      (default 10) bounds connecting and waiting. --http sends over HTTP to\n"
    "      http://HOST:PORT/. Exit 0 only on result 0; a non-zero result, a refused or a silent\n"
    "      server exit 1 with the reason on stderr; an address without a port exits 2.\n"
    "  encode [--compress]\n"
    "      JSON object on stdin -> binary object on stdout (zlib-compressed with --compress).\n"
    "  decode [--uncompress] [--json]\n"
    "      Binary object on stdin -> typed dump (one value per line with its type name), or\n"
    "      the JSON view with --json. --uncompress inflates a zlib body first.\n"
    "  frames\n"
    "      A captured byte stream of frames on stdin -> one line per packet:\n"
    "      'frame <n> action=<id> compressed=<0|1> length=<bytes> <json of the parameters>'.\n";

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto &arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            return 0;
        }
    }
    if (!args.empty() && args.front() == "--version") {
        std::cout << "velmor-wire " << VELMOR_PROGRAM_VERSION << "\n";
        return 0;
    }
    if (args.empty()) {
        std::cerr << "velmor-wire: missing command (see --help)\n";
        return 2;
    }
    std::string command = args.front();
    args.erase(args.begin());
    if (command == "encode")
        return velmor::wire::runEncode(args);
    if (command == "decode")
        return velmor::wire::runDecode(args);
    if (command == "frames")
        return velmor::wire::runFrames(args);
    if (command == "call")
        return velmor::wire::runCall(args);
    std::cerr << "velmor-wire: unknown command '" << command << "' (see --help)\n";
    return 2;
}
