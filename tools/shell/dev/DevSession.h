#pragma once
// `velmor-shell --dev DIR`: the content author's loop. Builds the source tree DIR with
// velmor-pack's content build (UI sources compiled) into a work folder, serves it with a
// velmor-devserver child on free loopback ports, and hands the shell the built-in files and the
// config port to boot against. Each later build (rebuild()) is the next content version of the
// same tree, which the server announces as the newest.
//
// Work folder: <work>/content (the velmor-pack tree), <work>/persistent (the shell's data).
// Main thread only; the server runs in its own process and is ended with the session, which
// also removes the work folder.

#include "pack/ContentCommand.h"

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmor::shell {

class DevSession {
public:
    // The first content version; each rebuild raises the revision.
    static constexpr const char *FIRST_VERSION = "1.0.0";
    // The environment variable that holds the dev server's game server, "127.0.0.1:PORT", for
    // the scripts' os.getenv.
    static constexpr const char *GAME_SERVER_VARIABLE = "VELMOR_DEV_GAME_SERVER";
    // How long the dev server may take to announce its ports.
    static constexpr int SERVER_START_MS = 10000;

    struct Build {
        std::string version;
        std::map<std::string, std::string> packDigests; // pack name -> sha256
        std::map<std::string, pack::ContentPack> packs; // pack name -> what was built
        // Pack name -> its files (path in the pack -> size and time): an unchanged pack is not
        // rebuilt, and an unchanged file of a rebuilt pack is not read again.
        std::map<std::string, std::map<std::string, std::string>> signatures;
        std::map<std::string, std::string> scripts;   // "pack/lua/a/b.lua" -> text
        std::map<std::string, std::string> uiSources; // "pack/ui/Lobby.json" -> text
    };

    // Builds the first version and starts the server. Throws std::runtime_error with a
    // one-line reason (a source that does not build, a server that does not start).
    DevSession(std::string source, std::string work, const std::string &programFolder);
    ~DevSession();
    DevSession(const DevSession &) = delete;
    DevSession &operator=(const DevSession &) = delete;

    const std::string &source() const { return _source; }
    std::string contentFolder() const { return _work + "/content"; }
    std::string persistentFolder() const { return _work + "/persistent"; }
    // The built-in files of the first version: what the shell boots from.
    std::string builtinFolder() const;
    int configPort() const { return _configPort; }
    const Build &current() const { return _current; }

    // Builds the next version; on failure throws with the reason and keeps the current build.
    const Build &rebuild();

private:
    Build build(const std::string &version, const Build *previous);
    void startServer(const std::string &programFolder);
    void stopServerAndClean();

    std::string _source, _work;
    Build _current;
    int _configPort = 0;
    pid_t _server = -1;
};

} // namespace velmor::shell
