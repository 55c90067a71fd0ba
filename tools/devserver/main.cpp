// velmor-devserver: local servers for development, tests and the demo, all on loopback.

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devserver/ConfigServer.h"
#include "devserver/ContentServer.h"
#include "devserver/GameServer.h"
#include "devserver/HttpGameServer.h"

namespace {

const char *USAGE =
    "usage: velmor-devserver [--host ADDR] [--game-port P] [--http-game-port P] [--no-game]\n"
    "                        [--seconds S] [--verbose]\n"
    "                        [--config-port P] [--no-config] [--content DIR] [--config FILE]\n"
    "                        [--version V] [--app-url URL] [--hide-sdk VERSION]...\n"
    "                        [--voice-upload URL] [--voice-download URL]\n"
    "                        [--stall PATH] [--fail PATH[=STATUS]] [--slow PATH=BYTES_PER_S]\n"
    "                        [--request-log FILE]\n"
    "\n"
    "Starts the local servers on loopback and prints one line per server:\n"
    "  'game server listening on HOST:PORT'       (binary protocol over TCP; default port 8101)\n"
    "  'http game server listening on HOST:PORT'  (the same protocol over HTTP; default 8201)\n"
    "  'config server listening on HOST:PORT'     (the init configuration at\n"
    "                                             /Plimo/config/init2_1.json; default 37878)\n"
    "  'content server listening on HOST:PORT'    (the content tree below /content, the same\n"
    "                                             port; pack_url is http://HOST:PORT/content)\n"
    "--content DIR serves a tree made by 'velmor-pack content' (its server/ folder). The init\n"
    "configuration is --config FILE as it stands, or generated: pack_url of this server, the\n"
    "server version (--version, else the tree's single asset configuration list), --app-url,\n"
    "check<VERSION> true for each --hide-sdk, and the voice addresses.\n"
    "--stall, --fail and --slow act on a request path ('*' at the end: a prefix) and may be\n"
    "repeated; --request-log appends one line per request (METHOD PATH STATUS BYTES), --verbose\n"
    "prints them on stderr.\n"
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
    bool game = true, verbose = false, configServer = true;
    int configPort = velmor::devserver::ContentServer::DEFAULT_PORT;
    std::string contentDir, configFile, requestLog;
    velmor::devserver::ConfigServer::Options configOptions;
    bool versionGiven = false;
    std::vector<std::pair<std::string, std::string>> rules;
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
        } else if (arg == "--config-port") {
            if (!portArg(value("--config-port"), configPort)) {
                std::cerr << "velmor-devserver: bad port for --config-port\n";
                return 2;
            }
        } else if (arg == "--no-config") {
            configServer = false;
        } else if (arg == "--content") {
            contentDir = value("--content");
        } else if (arg == "--config") {
            configFile = value("--config");
        } else if (arg == "--version") {
            configOptions.version = value("--version");
            versionGiven = true;
        } else if (arg == "--app-url") {
            configOptions.appUrl = value("--app-url");
        } else if (arg == "--hide-sdk") {
            configOptions.hideSdkVersions.push_back(value("--hide-sdk"));
        } else if (arg == "--voice-upload") {
            configOptions.voiceUploadUrl = value("--voice-upload");
        } else if (arg == "--voice-download") {
            configOptions.voiceDownloadUrl = value("--voice-download");
        } else if (arg == "--stall" || arg == "--fail" || arg == "--slow") {
            rules.emplace_back(arg.substr(2), value(arg.c_str()));
        } else if (arg == "--request-log") {
            requestLog = value("--request-log");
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
    std::ofstream logFile; // before the server, whose log writes to it
    std::unique_ptr<velmor::devserver::ContentServer> contentServer;
    try {
        if (configServer) {
            using velmor::devserver::ContentServer;
            contentServer = std::make_unique<ContentServer>(contentDir);
            for (const auto &[kind, argument] : rules)
                contentServer->controls().addRule(kind, argument);
            if (!requestLog.empty()) {
                logFile.open(requestLog, std::ios::app);
                if (!logFile)
                    throw std::runtime_error("cannot open the request log " + requestLog);
            }
            contentServer->controls().setLogSink([&logFile, verbose](const std::string &line) {
                if (logFile.is_open())
                    logFile << line << std::endl;
                if (verbose)
                    std::cerr << line << "\n";
            });
            contentServer->start(configPort, host);
            if (!configFile.empty()) {
                contentServer->config(velmor::devserver::ConfigServer::readFile(configFile));
            } else {
                if (!versionGiven && !contentDir.empty()) {
                    std::string treeVersion = ContentServer::treeVersion(contentDir);
                    if (!treeVersion.empty())
                        configOptions.version = treeVersion;
                }
                configOptions.packUrl = contentServer->packUrl();
                contentServer->config(velmor::devserver::ConfigServer::generate(configOptions));
            }
            std::cout << "config server listening on " << host << ":" << contentServer->port()
                      << std::endl;
            std::cout << "content server listening on " << host << ":" << contentServer->port()
                      << std::endl;
        }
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
