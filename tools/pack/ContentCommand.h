#pragma once
// `velmor-pack content SRC --version V --out DIR`: a whole content-server tree and the matching
// built-in files from a source folder with one folder per pack.
//
// Source: every folder directly below SRC is a pack named after it. Its "lua" folder (optional)
// becomes the script pack "lua_pack"; every other file becomes an asset in a bundle: files at the
// pack's top level in "<pack>.bundle", each subfolder S in "S.bundle", all below "base/<pack>/".
// An asset's name in its bundle is its path relative to the pack, its asset path
// "base/<pack>/" followed by that name.
//
// Output below DIR:
//   server/config/asset_configV.json                 [{"name", "ver", "sha256"}] by pack name
//   server/Android/base/<pack>/asset_packV.bytes     the pack archive (index, bundles, lua_pack)
//   server/Android32/base/<pack>/asset_packV.bytes   the same archive
//   builtin/version.txt                              V
//   builtin/Android/base/<pack>/asset_packV.bytes    the archive again, for HideSdk clients
//   builtin/Pack.byte                                everything unpacked: the packs' files and
//                                                    version files, lua/, the list, and
//                                                    version.txt as the last entry
//   releases/V/builtin/...                           builtin/ again, kept when the next release
//                                                    is built into the same DIR
// The server tree keeps every release built into DIR (names carry V); builtin/ is the last.
// Refused before anything is written: no pack with lua/Main.lua, a script that does not compile.
// Every file appears whole or not at all (written through temporary files).

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

int runContentCommand(int argc, char **argv);

namespace velmor::pack {

struct ContentPack {
    std::string name;
    std::string version; // the version its archive was built at
    std::string sha256;
    size_t assets = 0;
    size_t scripts = 0;
    uint64_t archiveBytes = 0;
};

struct ContentOptions {
    std::string source;
    std::string version;
    std::string out;
    bool compress = false;
    // ui/NAME.json sources become ui/NAME_fui.bytes descriptors.
    bool compileUi = false;
    // A rebuild of the server tree only (the dev loop): no built-in files are written, and a
    // pack named here is not built again; the list names its earlier archive (its version and
    // digest), as a release that leaves a pack alone does.
    bool serverOnly = false;
    std::map<std::string, ContentPack> kept;
    // Each output is flushed to the disk before it replaces the old one. The dev loop builds
    // into a work folder that goes with the run: it does without the flush, which costs more
    // than the rest of writing a pack.
    bool durable = true;
    // Scripts known to compile ("pack/lua/a/b.lua", unchanged since a build that checked them):
    // the dev loop's rebuild checks only the others.
    std::set<std::string> compiledScripts;
    // PEM Ed25519 private key: every asset list (and the init configuration) gets its .sig.
    std::string signKey;
    // Also write the init configuration server/Plimo/config/init2_1.json naming this pack_url.
    std::string packUrl;
};

// Throws std::runtime_error naming what failed (a bad source, a limit of a format).
std::vector<ContentPack> buildContent(const ContentOptions &options);

} // namespace velmor::pack
