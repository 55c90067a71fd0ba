// velmor-devserver: local servers for development, tests and the demo, all on loopback.

#include <atomic>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "devserver/GameServer.h"
#include "devserver/HttpGameServer.h"

namespace {

const char *USAGE =
    "usage: velmor-devserver [--host ADDR] [--game-port P] [--http-game-port P] [--no-game]\n"
    "                        [--seconds S] [--verbose]\n"
    "\n"
    "Starts the local servers on loopback and prints one line per server:\n"
    "  'game server listening on HOST:PORT'       (binary protocol over TCP; default port 8101)\n"
    "  'http game server listening on HOST:PORT'  (the same protocol over HTTP; default 8201)\n"
    "A port of 0 picks a free one. Runs until interrupted, or for S seconds.\n"
    "The game server answers requests by command: echo, nop, result {code}, delay {ms}, silent,\n"
    "push {cmd, count, p}, quiet, close, reset, garbage, noaction, split, badlength.\n";

std::atomic<bool> stopRequested{false};

void onSignal(int) {
    stopRequested = true;
}

bool portArg(const std::string &text, int &port) {
    try {
        std::size_t used = 0;
        int value = std::stoi(text, &used);
        if (used != text.size() || value < 0 || value > 65535)
            return false;
        port = value;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

int main(int argc, char **argv) {
    std::string host = "127.0.0.1";
    int gamePort = 8101, httpPort = 8201;
    double seconds = -1;
    bool game = true, verbose = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char *name) -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "velmor-devserver: " << name << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            return 0;
        } else if (arg == "--host") {
            host = value("--host");
        } else if (arg == "--game-port" || arg == "--http-game-port") {
            int &port = arg == "--game-port" ? gamePort : httpPort;
            if (!portArg(value(arg.c_str()), port)) {
                std::cerr << "velmor-devserver: bad port for " << arg << "\n";
                return 2;
            }
        } else if (arg == "--no-game") {
            game = false;
        } else if (arg == "--seconds") {
            seconds = std::atof(value("--seconds").c_str());
        } else if (arg == "--verbose") {
            verbose = true;
        } else {
            std::cerr << "velmor-devserver: unknown option '" << arg << "' (see --help)\n";
            return 2;
        }
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::unique_ptr<velmor::devserver::GameServer> gameServer;
    std::unique_ptr<velmor::devserver::HttpGameServer> httpServer;
    try {
        if (game) {
            velmor::devserver::GameServerOptions options;
            options.host = host;
            options.recordFrames = false;
            gameServer = std::make_unique<velmor::devserver::GameServer>(options, gamePort);
            if (verbose)
                gameServer->log = [](const std::string &line) { std::cerr << line << "\n"; };
            std::cout << "game server listening on " << gameServer->address() << std::endl;
            httpServer = std::make_unique<velmor::devserver::HttpGameServer>(httpPort, host);
            std::cout << "http game server listening on " << host << ":" << httpServer->port()
                      << std::endl;
        }
    } catch (const std::exception &e) {
        std::cerr << "velmor-devserver: " << e.what() << "\n";
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    while (!stopRequested) {
        if (seconds >= 0 &&
            std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(seconds))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}
