// velmor-wire: command-line client and codec tool for the game protocol.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "wire/WireCommands.h"

namespace {

// Help text that main prints whole to standard output. The options listed under each command are
// not parsed in main but handed on to that command's run function, so a change to an option there
// has to be repeated here by hand.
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
    "      'frame <n> action=<id> compressed=<0|1> length=<bytes> <json of the parameters>'.\n"
    "  load HOST:PORT CMD [JSON] [--http] --clients N --seconds S [--rate R] [--events]\n"
    "       [--json FILE]\n"
    "      Load generator: N clients (1..100000) from one process, each a connection speaking\n"
    "      the protocol (frames, compression, request ids, pings; --http: HTTP keep-alive),\n"
    "      send CMD with the JSON parameters for S seconds (1..86400). Closed loop by default\n"
    "      (a client sends its next request when the answer arrives); --rate R plans R\n"
    "      requests/s in total and measures each from its planned time, so a server's queue\n"
    "      shows in the latencies. --events counts server events per client and second, and\n"
    "      reports lost, late and duplicate ones when their parameters carry \"seq\". Prints a\n"
    "      progress line a second, then connections, errors by status, a latency histogram\n"
    "      and, last, 'load: requests=<n> errors=<n> rps=<r> p50=<us>us p90=<us>us\n"
    "      p99=<us>us p999=<us>us max=<us>us'. --json FILE writes the same as JSON.\n"
    "      Exit 0 when answers came, 1 when no client connected or nothing was answered.\n";

} // namespace

// Handles the global options, then passes the remaining arguments to one run function and returns
// its result as the process exit status. Usage errors found here go to stderr with status 2, which
// keeps stdout free for a command's own output.
int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is looked for in every position and before any dispatch, so 'encode --help' prints the
    // usage and exits 0 without reading stdin. An argument equal to -h has the same effect even
    // where it was meant as an option's value.
    for (const auto &arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            return 0;
        }
    }
    // Unlike help, --version counts only as the first argument; after a command it is passed on to
    // that command. The empty test must come first, because front() on an empty vector is
    // undefined.
    if (!args.empty() && args.front() == "--version") {
        std::cout << "velmor-wire " << VELMOR_PROGRAM_VERSION << "\n";
        return 0;
    }
    // This check also guards the front() and erase() below, which need at least one element.
    if (args.empty()) {
        std::cerr << "velmor-wire: missing command (see --help)\n";
        return 2;
    }
    // The name is copied, not bound by reference, because erase() shifts the later arguments down.
    // For 'encode --compress', command stays "encode" and args becomes just "--compress".
    std::string command = args.front();
    args.erase(args.begin());
    // Names match exactly and case-sensitively. A new command needs a branch here, a declaration
    // in WireCommands.h and an entry in USAGE.
    if (command == "encode")
        return velmor::wire::runEncode(args);
    if (command == "decode")
        return velmor::wire::runDecode(args);
    if (command == "frames")
        return velmor::wire::runFrames(args);
    if (command == "call")
        return velmor::wire::runCall(args);
    if (command == "load")
        return velmor::wire::runLoad(args);
    // Reached only when no name matched, since each branch above returns.
    std::cerr << "velmor-wire: unknown command '" << command << "' (see --help)\n";
    return 2;
}
