// velmor-devserver: local servers for development, tests and the demo, all on loopback.

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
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
#include "devserver/PictureServer.h"
#include "devserver/VoiceServer.h"
#include "update/ContentSignature.h"

#include <nlohmann/json.hpp>

namespace {

// Written by hand apart from the parser in main, so a new or changed option has to be edited in
// both places.
const char *USAGE =
    "usage: velmor-devserver [--host ADDR] [--game-port P] [--http-game-port P] [--no-game]\n"
    "                        [--seconds S] [--verbose]\n"
    "                        [--config-port P] [--no-config] [--content DIR] [--config FILE]\n"
    "                        [--version V] [--app-url URL] [--hide-sdk VERSION]...\n"
    "                        [--voice-upload URL] [--voice-download URL]\n"
    "                        [--voice-port P] [--picture-port P] [--no-media]\n"
    "                        [--stall PATH] [--fail PATH[=STATUS]] [--slow PATH=BYTES_PER_S]\n"
    "                        [--request-log FILE] [--sign KEY_FILE]\n"
    "       velmor-devserver --version\n"
    "\n"
    "Starts the local servers on loopback and prints one line per server:\n"
    "  'game server listening on HOST:PORT'       (binary protocol over TCP; default port 8101)\n"
    "  'http game server listening on HOST:PORT'  (the same protocol over HTTP; default 8201)\n"
    "  'config server listening on HOST:PORT'     (the init configuration at\n"
    "                                             /Plimo/config/init2_1.json; default 37878)\n"
    "  'content server listening on HOST:PORT'    (the content tree below /content, the same\n"
    "                                             port; pack_url is http://HOST:PORT/content)\n"
    "  'voice server listening on HOST:PORT'      (voice upload form and downloads; default: a\n"
    "                                             free port), then 'voice upload URL' and\n"
    "                                             'voice download URL'\n"
    "  'picture server listening on HOST:PORT'    (share pictures from nick and uid; default: a\n"
    "                                             free port), then 'share picture URL'\n"
    "Every port is bound before the first line is printed; a port in use is refused.\n"
    "--content DIR serves a tree made by 'velmor-pack content' (its server/ folder). The init\n"
    "configuration is --config FILE as it stands (it must parse as a JSON object), or\n"
    "generated: pack_url of this server, the server version (--version V, which the tree must\n"
    "hold, else the newest asset configuration list of the tree), --app-url,\n"
    "check<VERSION> true for each --hide-sdk, and the voice addresses (--voice-upload and\n"
    "--voice-download, else this voice server's).\n"
    "The content server answers Range and If-Range (ETag, Last-Modified) and serves the\n"
    "tree's .sig files. The configuration's signature is served at its path + '.sig': made\n"
    "with --sign KEY_FILE (the Ed25519 PEM key of 'velmor-pack keygen'), else FILE.sig\n"
    "beside --config FILE when there is one.\n"
    "--stall, --fail and --slow act on a request path ('*' at the end: a prefix) and may be\n"
    "repeated; --request-log appends one line per request (METHOD PATH STATUS BYTES), --verbose\n"
    "prints them on stderr.\n"
    "A port of 0 picks a free one. Runs until interrupted, or for S seconds.\n"
    "The game server answers requests by command: echo, nop, result {code}, delay {ms}, silent,\n"
    "push {cmd, count, p}, quiet, close, reset, garbage, noaction, split, badlength.\n"
    "--version alone (no value after it) prints the program's version.\n";

// Links the signal handler to main's wait loop, which polls it about every 50 ms.
std::atomic<bool> stopRequested{false};

// Storing a flag is about all a signal handler may do; the actual shutdown happens when main
// leaves its loop and its locals are destroyed.
void onSignal(int) {
    stopRequested = true;
}

// Accepts 0 to 65535 and leaves `port` untouched on failure, so a caller's default survives.
// std::stoi stops at the first character that is no digit, hence the length check: "80x" gives 80
// with used = 2 of 3 and is refused. Empty text and numbers too big for int throw and end up as
// false too.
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

// Exit code 1 stands for input or a start-up that failed, 2 for a command line that could not be
// parsed. std::exit skips the destructors of main's locals, so call this only before the servers
// are created.
[[noreturn]] void refuse(const std::string &reason) {
    std::cerr << "velmor-devserver: " << reason << "\n";
    std::exit(1);
}

// A --content folder must be what velmor-pack content wrote: the asset configuration lists are
// what the boot check asks for first, so a tree without one can only answer 404s.
void checkContent(const std::string &dir, const std::string &version) {
    namespace fs = std::filesystem;
    using velmor::devserver::ContentServer;
    // With an error code is_directory does not throw; a path that cannot be examined counts as no
    // folder.
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        refuse("--content: no folder '" + dir + "'");
    auto versions = ContentServer::treeVersions(dir);
    if (versions.empty())
        refuse("--content: '" + dir +
               "' is not a velmor-pack content tree (no server/config/asset_configV.json)");
    // An empty version means that none was asked for, and then a tree with at least one list is
    // enough.
    if (!version.empty() &&
        std::find(versions.begin(), versions.end(), version) == versions.end()) {
        std::string held;
        // The separator goes in front of every entry but the first: versions 1 and 2 read "1, 2".
        for (const auto &v : versions)
            held += (held.empty() ? "" : ", ") + v;
        refuse("--version " + version + ": the content tree holds no asset_config" + version +
               ".json (it holds " + held + ")");
    }
}

// The init configuration from --config, refused when it is not a JSON object: the boot check
// would only fail on it later with a network tip.
std::string readConfig(const std::string &file) {
    std::string text = velmor::devserver::ConfigServer::readFile(file);
    try {
        // Valid JSON is not enough: "[1, 2]" parses but is no object. refuse exits the process, so
        // it does not pass through the handler below.
        if (!nlohmann::json::parse(text).is_object())
            refuse("--config: '" + file + "' is not a JSON object");
    } catch (const nlohmann::json::parse_error &e) {
        // nlohmann's text opens with "[json.exception.parse_error.101] "; the rest says where.
        std::string why = e.what();
        // Skips the bracket and the space after it; a text without "] " is shown whole.
        if (auto close = why.find("] "); close != std::string::npos)
            why.erase(0, close + 2);
        refuse("--config: '" + file + "' does not parse: " + why);
    }
    // The text is returned as read, not written anew from the parsed value, because a detached
    // signature holds only for the exact bytes.
    return text;
}

} // namespace

// Runs in four stages: parse the arguments, check the files they name, start the servers while
// collecting their announcements, then print those and wait for a signal or the time limit.
// Nothing is bound before the first two stages have passed.
int main(int argc, char **argv) {
    std::string host = "127.0.0.1";
    int gamePort = 8101, httpPort = 8201;
    // A negative value means no time limit.
    double seconds = -1;
    bool game = true, verbose = false, configServer = true, media = true;
    int voicePort = 0, picturePort = 0;
    int configPort = velmor::devserver::ContentServer::DEFAULT_PORT;
    std::string contentDir, configFile, requestLog, signKey;
    velmor::devserver::ConfigServer::Options configOptions;
    bool versionGiven = false;
    std::vector<std::pair<std::string, std::string>> rules;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Returns the argument after the current one and moves i onto it, so the loop's own ++i
        // steps past it. For "--host ADDR" at i = 1 it returns argv[2], and the loop goes on at 3.
        // Call it once per option, as each call consumes an argument.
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
        } else if (arg == "--version" &&
                   (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0)) {
            // Taken when --version comes last or the next argument starts with "--". With a value,
            // as in "--version 2", the later branch sets the version of the configuration instead.
            std::cout << "velmor-devserver " << VELMOR_PROGRAM_VERSION << "\n";
            return 0;
        } else if (arg == "--host") {
            host = value("--host");
        } else if (arg == "--game-port" || arg == "--http-game-port") {
            // The reference picks which variable portArg fills, so the two options share one parse
            // and one error message.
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
            // Dropping the two dashes leaves the kind that addRule expects: "--fail" becomes
            // "fail". The rules wait here because the content server does not exist yet; with
            // --no-config they are not applied.
            rules.emplace_back(arg.substr(2), value(arg.c_str()));
        } else if (arg == "--sign") {
            signKey = value("--sign");
        } else if (arg == "--request-log") {
            requestLog = value("--request-log");
        } else if (arg == "--voice-port" || arg == "--picture-port") {
            int &port = arg == "--voice-port" ? voicePort : picturePort;
            if (!portArg(value(arg.c_str()), port)) {
                std::cerr << "velmor-devserver: bad port for " << arg << "\n";
                return 2;
            }
        } else if (arg == "--no-media") {
            media = false;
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
    std::string configText;
    // Tests as false until --sign fills it, which later decides whether the configuration is
    // signed here.
    velmor::ContentSignature::Key key;
    // Key, tree and configuration are checked before any port is bound, so a bad file ends the
    // program with one message and no server to take down.
    try {
        if (!signKey.empty())
            key = velmor::ContentSignature::readPrivateKey(signKey);
        // The tree and the configuration file matter only to the config server and are left unread
        // under --no-config; the key is read regardless.
        if (configServer && !contentDir.empty())
            checkContent(contentDir, versionGiven ? configOptions.version : std::string());
        if (configServer && !configFile.empty())
            configText = readConfig(configFile);
    } catch (const std::exception &e) {
        refuse(e.what());
    }
    // Installed before the servers start, so an interrupt during start-up only sets the flag. The
    // wait loop then ends at its first check and shutdown takes the normal way.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Printed only once every server is bound, so a reader of the "listening" lines never sees
    // a server that then fails to start.
    std::vector<std::string> announced;
    // Declared outside the try block so that the servers outlive it and run during the wait loop.
    // A pointer stays null when its server is switched off.
    std::unique_ptr<velmor::devserver::GameServer> gameServer;
    std::unique_ptr<velmor::devserver::HttpGameServer> httpServer;
    std::ofstream logFile; // before the server, whose log writes to it
    std::unique_ptr<velmor::devserver::ContentServer> contentServer;
    // Constructed even with --no-media, but it listens only once start is called.
    velmor::devserver::VoiceServer voiceServer;
    velmor::devserver::PictureServer pictureServer;
    // Whatever throws from here on, a bad rule argument included, ends in the handler below before
    // a single "listening" line is printed.
    try {
        // The media servers come first: the generated init configuration names the voice one.
        if (media) {
            // Use the returned port, not voicePort, in the announcement: for a requested 0 it is
            // the one really bound.
            int voice = voiceServer.start(voicePort, host);
            announced.push_back("voice server listening on " + host + ":" + std::to_string(voice));
            announced.push_back("voice upload " + voiceServer.uploadUrl());
            announced.push_back("voice download " + voiceServer.downloadBase());
            // An address from the command line wins, and each of the two is filled in separately.
            // This has to happen before the configuration is generated from these options.
            if (configOptions.voiceUploadUrl.empty())
                configOptions.voiceUploadUrl = voiceServer.uploadUrl();
            if (configOptions.voiceDownloadUrl.empty())
                configOptions.voiceDownloadUrl = voiceServer.downloadBase();
            int picture = pictureServer.start(picturePort, host);
            announced.push_back("picture server listening on " + host + ":" +
                                std::to_string(picture));
            announced.push_back("share picture " + pictureServer.shareUrl());
        }
        if (configServer) {
            using velmor::devserver::ContentServer;
            contentServer = std::make_unique<ContentServer>(contentDir);
            // Rules and log sink are in place before start, so the first request already meets
            // them.
            for (const auto &[kind, argument] : rules)
                contentServer->controls().addRule(kind, argument);
            if (!requestLog.empty()) {
                // Append mode keeps the lines of earlier runs.
                logFile.open(requestLog, std::ios::app);
                if (!logFile)
                    throw std::runtime_error("cannot open the request log " + requestLog);
            }
            // logFile is captured by reference and must outlive the content server, which its
            // earlier declaration ensures. The sink runs under the lock of the controls, so it
            // must not call back into methods that take that lock. std::endl flushes each line, so
            // the log can be followed while the server runs.
            contentServer->controls().setLogSink([&logFile, verbose](const std::string &line) {
                if (logFile.is_open())
                    logFile << line << std::endl;
                if (verbose)
                    std::cerr << line << "\n";
            });
            // Has to precede packUrl and port below: with --config-port 0 the real port is known
            // only after binding.
            contentServer->start(configPort, host);
            if (!configFile.empty()) {
                // The file goes out as it stands, so --app-url, --hide-sdk and the voice addresses
                // have no effect on it.
                contentServer->config(configText);
            } else {
                // A tree of several releases is served at its newest by default.
                if (!versionGiven && !contentDir.empty())
                    configOptions.version = ContentServer::treeVersion(contentDir);
                // The last field to be filled in; the copy captured for the text source below
                // therefore holds the pack and voice addresses too.
                configOptions.packUrl = contentServer->packUrl();
                contentServer->config(velmor::devserver::ConfigServer::generate(configOptions));
                // Without --version a release built into the tree later is announced from
                // its first request on.
                if (!versionGiven && !contentDir.empty())
                    contentServer->configServer()->setTextSource([configOptions, contentDir] {
                        // The captured options are const inside the lambda, so each call changes a
                        // copy. Only the version is looked up again: if the tree held release 1 at
                        // start and now has 2 as its newest, the next call generates the text for
                        // 2.
                        auto options = configOptions;
                        options.version = ContentServer::treeVersion(contentDir);
                        return velmor::devserver::ConfigServer::generate(options);
                    });
            }
            // The configuration's detached signature: made here with --sign, or the FILE.sig that
            // lies beside --config FILE.
            auto *config = contentServer->configServer();
            if (key) {
                // Signs the text the config server holds, so it must come after config() has set
                // it. A key given with --sign takes precedence over a FILE.sig.
                config->setSignature(velmor::ContentSignature::sign(key, config->text()));
            } else if (!configFile.empty()) {
                // Binary mode keeps the signature bytes unchanged. The file is optional: when it
                // cannot be opened, no signature is set and start-up goes on.
                std::ifstream sig(configFile + ".sig", std::ios::binary);
                if (sig)
                    config->setSignature(
                        {std::istreambuf_iterator<char>(sig), std::istreambuf_iterator<char>()});
            }
            // One server answers for both the configuration and the content tree, so the two lines
            // carry the same address.
            std::string address = host + ":" + std::to_string(contentServer->port());
            announced.push_back("config server listening on " + address);
            announced.push_back("content server listening on " + address);
        }
        if (game) {
            velmor::devserver::GameServerOptions options;
            options.host = host;
            options.recordFrames = false;
            // The game servers have no separate start call; constructing them brings them up, and
            // address() and port() are read right afterwards.
            gameServer = std::make_unique<velmor::devserver::GameServer>(options, gamePort);
            if (verbose)
                gameServer->log = [](const std::string &line) { std::cerr << line << "\n"; };
            announced.push_back("game server listening on " + gameServer->address());
            httpServer = std::make_unique<velmor::devserver::HttpGameServer>(httpPort, host);
            announced.push_back("http game server listening on " + host + ":" +
                                std::to_string(httpServer->port()));
        }
    } catch (const std::exception &e) {
        // Returning, unlike refuse, runs the destructors, so servers that had already started are
        // taken down before the process ends.
        std::cerr << "velmor-devserver: " << e.what() << "\n";
        return 1;
    }
    for (const auto &line : announced)
        std::cout << line << "\n";
    // Output to a pipe is buffered in blocks; without the flush a waiting script might not see the
    // lines until the program ends.
    std::cout << std::flush;
    // The time limit counts from here, after start-up, on a clock that changes to the system time
    // do not affect.
    auto start = std::chrono::steady_clock::now();
    while (!stopRequested) {
        // With --seconds 0 the loop ends at its first pass, while a negative value skips the clock
        // altogether.
        if (seconds >= 0 &&
            std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(seconds))
            break;
        // Bounds how late a signal or the limit is noticed: a limit of 1.02 s ends at roughly 1.05
        // s.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Locals go in reverse order of declaration: the picture, voice and content servers first,
    // then the log file, then the two game servers.
    return 0;
}
