/*
 * Builds numbered content versions from a source tree and runs a child server over the folder they
 * are written to. The constructor makes the first version and then starts the server; each
 * rebuild() makes the next one into the same folder. A Build remembers file stamps, source texts
 * and pack results, and build() uses those of the previous one to skip unchanged packs and
 * scripts. The current build is replaced only when the new one is complete. Work folder and server
 * process belong to the session and go with it.
 */
#include "shell/dev/DevSession.h"

#include "engine/Files.h"
#include "pack/UiCommand.h"
#include "update/Version.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmor::shell {
namespace fs = std::filesystem;

namespace {

// 64 MiB, the limit handed to readWhole for one source file.
constexpr std::size_t MAX_SOURCE_FILE = 64u << 20;

using Signature = std::map<std::string, std::string>;

// One pack's scripts and UI sources as they stand, to tell later what a build changed. A file
// whose size and time are those of the previous build keeps the text read then.
void readSources(const fs::path &pack, const Signature *before, const DevSession::Build *previous,
                 DevSession::Build &build) {
    const std::string name = pack.filename().string();
    // Throws if the pack has no signature yet, so build() has to record signatures before it calls
    // this.
    const Signature &files = build.signatures.at(name);
    for (const auto &[inPackText, stamp] : files) {
        const fs::path inPack(inPackText);
        // A script must lie under the pack's lua folder: "lua/game/rules.lua" counts,
        // "tools/rules.lua" does not.
        const bool script = *inPack.begin() == "lua" && inPack.extension() == ".lua";
        const bool ui = pack::UiPackageCompiler::isSource(inPack);
        if (!script && !ui)
            continue;
        auto &texts = script ? build.scripts : build.uiSources;
        // Pack name first, as in "demo/lua/game/rules.lua"; DevReload derives module and package
        // names from this form.
        const std::string key = name + "/" + inPackText;
        if (before && previous) {
            auto was = before->find(inPackText);
            const auto &earlier = script ? previous->scripts : previous->uiSources;
            auto text = earlier.find(key);
            if (was != before->end() && was->second == stamp && text != earlier.end()) {
                texts[key] = text->second;
                continue;
            }
        }
        // A file that cannot be read, for example one deleted since the walk, is recorded as empty
        // text and does not fail the build.
        texts[key] = engine::Files::readWhole(pack / inPack, MAX_SOURCE_FILE).value_or("");
    }
}

// Names, sizes and modification times of a pack's files: a pack whose signature is unchanged
// is not built again.
Signature signatureOf(const fs::path &pack) {
    Signature files;
    std::error_code ec;
    // The error-code forms keep a file or folder that vanishes during the walk from throwing. An
    // error of the walk itself ends it with the files found so far.
    for (auto it = fs::recursive_directory_iterator(pack, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        std::error_code fileError;
        if (!it->is_regular_file(fileError))
            continue;
        auto size = it->file_size(fileError);
        auto time = it->last_write_time(fileError).time_since_epoch().count();
        // A file of 120 bytes with time 5000 is stored as "120", a tab and "5000". The tab keeps
        // the two numbers apart, so 12 and 3 cannot look like 1 and 23.
        files[it->path().lexically_relative(pack).generic_string()] =
            std::to_string(size) + "\t" + std::to_string(time);
    }
    return files;
}

bool startsWith(const std::string &text, const std::string &head) {
    return text.compare(0, head.size(), head) == 0;
}

} // namespace

DevSession::DevSession(std::string source, std::string work, const std::string &programFolder)
    : _source(std::move(source)), _work(std::move(work)) {
    std::error_code ec;
    // Content left from an earlier run is removed, since version numbers start again at
    // FIRST_VERSION.
    fs::remove_all(contentFolder(), ec);
    fs::create_directories(persistentFolder());
    try {
        // Built before the server starts, so the folder it is given already holds a version.
        _current = build(FIRST_VERSION, nullptr);
        startServer(programFolder);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the server and the work folder are
        // cleaned up here.
        stopServerAndClean();
        throw;
    }
}

DevSession::~DevSession() {
    stopServerAndClean();
}

void DevSession::stopServerAndClean() {
    // The check matters: a failed fork leaves -1 here, and kill(-1) would signal every process the
    // user may signal. waitpid then collects the child, so it has ended before its folder is
    // deleted.
    if (_server > 0) {
        ::kill(_server, SIGTERM);
        ::waitpid(_server, nullptr, 0);
        _server = -1;
    }
    // The work folder is this run's alone: it goes with the session, however the run ends.
    std::error_code ec;
    fs::remove_all(_work, ec);
}

std::string DevSession::builtinFolder() const {
    // Stays at the first version for the whole session, because rebuilds make only the server's
    // files.
    return contentFolder() + "/releases/" + FIRST_VERSION + "/builtin";
}

// Works in three passes: stamp every pack and decide what can be reused, build, then collect the
// source texts for the next comparison. `previous` is null for the first build, which reuses
// nothing.
DevSession::Build DevSession::build(const std::string &version, const Build *previous) {
    pack::ContentOptions options;
    options.source = _source;
    options.version = version;
    options.out = contentFolder();
    options.compileUi = true;
    options.durable = false;
    Build result;
    result.version = version;
    std::error_code ec;
    std::vector<fs::path> packDirs;
    for (const auto &entry : fs::directory_iterator(_source, ec))
        if (entry.is_directory())
            packDirs.push_back(entry.path());
    for (const auto &dir : packDirs) {
        const std::string name = dir.filename().string();
        // Stamped before the build reads the files: one saved while the build runs gets a
        // different stamp next time and is built again.
        const Signature &files = result.signatures[name] = signatureOf(dir);
        if (!previous)
            continue;
        auto before = previous->signatures.find(name);
        // A pack that is new since the last build has nothing to reuse and is built in full.
        if (before == previous->signatures.end())
            continue;
        auto built = previous->packs.find(name);
        if (before->second == files && built != previous->packs.end()) {
            options.kept[name] = built->second;
            continue;
        }
        // The previous build compiled every script it had: those left as they were still do.
        for (const auto &[path, stamp] : files) {
            auto was = before->second.find(path);
            // If only lua/b.lua of two scripts was saved, lua/a.lua is listed here and b is not.
            // The look-up in the previous scripts keeps UI sources and other files out.
            if (was != before->second.end() && was->second == stamp &&
                previous->scripts.count(name + "/" + path))
                options.compiledScripts.insert(name + "/" + path);
        }
    }
    // A rebuild only needs what the server serves; the first build also makes the built-in
    // files the shell boots from.
    options.serverOnly = previous != nullptr;
    // A failure throws from here with only the local result filled in, so the caller's previous
    // build is untouched.
    for (auto &packBuilt : pack::buildContent(options)) {
        result.packDigests[packBuilt.name] = packBuilt.sha256;
        result.packs[packBuilt.name] = packBuilt;
    }
    for (const auto &dir : packDirs) {
        const std::string name = dir.filename().string();
        if (previous && options.kept.count(name)) {
            // Unchanged: its sources are the ones read before.
            for (const auto *kind : {&previous->scripts, &previous->uiSources})
                for (const auto &[path, text] : *kind)
                    if (startsWith(path, name + "/"))
                        (kind == &previous->scripts ? result.scripts : result.uiSources)[path] =
                            text;
        } else {
            // Stays null for the first build and for a new pack, and readSources then reads every
            // file.
            const Signature *before = nullptr;
            if (previous)
                if (auto it = previous->signatures.find(name); it != previous->signatures.end())
                    before = &it->second;
            readSources(dir, before, previous, result);
        }
    }
    return result;
}

const DevSession::Build &DevSession::rebuild() {
    // Counts up the third number: "1.0.4" becomes "1.0.5".
    auto numbers = Version::ReadVersionArray(_current.version);
    std::string next = std::to_string((*numbers)[0]) + "." + std::to_string((*numbers)[1]) + "." +
                       std::to_string((*numbers)[2] + 1);
    // Built into a local first: build() reads _current throughout, and a throw must leave it as it
    // was. The returned reference shows the next build after another rebuild(), so a caller that
    // compares has to copy the old one beforehand.
    Build built = build(next, &_current);
    _current = std::move(built);
    return _current;
}

void DevSession::startServer(const std::string &programFolder) {
    const std::string program = programFolder + "/velmor-devserver";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot start velmor-devserver: no pipe");
    // Taken before the fork. If the shell ends before the child's prctl takes effect, no signal
    // comes, but the child's parent is then a different process and it exits by itself.
    const pid_t parent = ::getpid();
    _server = ::fork();
    if (_server == 0) {
        // The server goes with the shell, however the shell ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
        ::dup2(out[1], STDOUT_FILENO);
        // The dup2 copy on stdout does not carry O_CLOEXEC, so it survives execl while both
        // original pipe ends close.
        const std::string content = contentFolder();
        ::execl(program.c_str(), program.c_str(), "--config-port", "0", "--game-port", "0",
                "--http-game-port", "0", "--content", content.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    if (_server < 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + program);
    }
    // Reads the announced lines until the last one; the server keeps the pipe open, so read
    // with a deadline rather than to the end.
    std::string buffer, lines;
    // One deadline for the whole start, not for each read: `left` shrinks every turn, so a server
    // that prints slowly cannot stretch the wait.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(SERVER_START_MS);
    bool complete = false;
    while (!complete) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd p{out[0], POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char chunk[1024];
        // This process has closed its write end, so a server that exits early gives 0 here and the
        // wait stops before the deadline.
        ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        // A read may end in the middle of a line; the rest stays in `buffer` until its newline
        // arrives.
        buffer.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            std::printf("dev: velmor-devserver: %s\n", line.c_str());
            const std::string config = "config server listening on ";
            // rfind with position 0 tests for a prefix. The port is what follows the last colon,
            // so "host:40123" gives 40123; text without digits gives 0, which the check at the end
            // rejects.
            if (line.rfind(config, 0) == 0)
                _configPort = std::atoi(line.substr(line.rfind(':') + 1).c_str());
            // The scripts find the game server through os.getenv: its port is a free one.
            const std::string game = "game server listening on ";
            // A line starting with "http game server" does not match this prefix, so the variable
            // gets the plain game server's address. The 1 replaces a value inherited from the
            // environment.
            if (line.rfind(game, 0) == 0)
                ::setenv(GAME_SERVER_VARIABLE, line.substr(game.size()).c_str(), 1);
            if (line.rfind("http game server listening on ", 0) == 0)
                complete = true;
        }
    }
    ::close(out[0]);
    // Covers timeout, early exit and a missing config port alike; the constructor catches the
    // throw, stops the server and passes the error on.
    if (!complete || _configPort <= 0)
        throw std::runtime_error("velmor-devserver did not start (" + program + ")");
}

} // namespace velmor::shell
