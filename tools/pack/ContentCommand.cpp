// velmor-pack content SRC --version V --out DIR [--compress]
#include "pack/ContentCommand.h"

#include "engine/BundleWriter.h"
#include "pack/ArchiveWriter.h"
#include "pack/AtomicOutput.h"
#include "pack/CommandLine.h"
#include "pack/Commands.h"
#include "pack/IndexWriter.h"
#include "pack/ScriptCheck.h"
#include "pack/UiCommand.h"
#include "update/ContentSignature.h"
#include "update/UpdateFiles.h"
#include "update/Version.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace velmor::pack {
namespace fs = std::filesystem;

constexpr const char *USAGE =
    "usage: velmor-pack content SRC --version V --out DIR [--compress] [--compile-ui]\n"
    "                           [--pack-url URL] [--sign KEY_FILE]\n"
    "\n"
    "Builds a content-server tree and the matching built-in files from SRC, where every folder\n"
    "directly below SRC is a pack named after it. A pack's lua/ folder becomes its script pack\n"
    "lua_pack; every other file becomes an asset: files at the pack's top level go into the\n"
    "bundle <pack>.bundle, each subfolder S into S.bundle. An asset's name is its path relative\n"
    "to the pack; its asset path is base/<pack>/<name>. One pack must hold lua/Main.lua, and\n"
    "every script must compile: a syntax error stops the build with its file and line.\n"
    "\n"
    "Writes below DIR:\n"
    "  server/config/asset_configV.json               the asset configuration list (with sha256\n"
    "                                                 and size of each archive)\n"
    "  server/Plimo/config/init2_1.json               the init configuration (with --pack-url)\n"
    "  server/Android/base/<pack>/asset_packV.bytes   each pack's archive (also in Android32/)\n"
    "  builtin/version.txt, builtin/Pack.byte         the built-in content version and archive\n"
    "  builtin/Android/base/<pack>/asset_packV.bytes  the archives for HideSdk clients\n"
    "  releases/V/builtin/...                         the same built-in files, kept per release\n"
    "Build each release into the same DIR: the server tree then holds every release (the dev\n"
    "server serves the newest), builtin/ is the last one built and releases/V/builtin/ stays the\n"
    "installation of release V. Serve DIR with 'velmor-devserver --content DIR'; give\n"
    "DIR/builtin (or DIR/releases/V/builtin) to velmor-shell --builtin.\n"
    "\n"
    "  --version V   the content version, three numbers joined by dots (required)\n"
    "  --out DIR     the output folder (required)\n"
    "  --compress    zlib-compress bundle payloads where that makes them smaller\n"
    "  --compile-ui  compile UI package sources ui/NAME.json into ui/NAME_fui.bytes (as\n"
    "                'velmor-pack ui' does) instead of packing them as text\n"
    "  --pack-url URL  also write the init configuration naming URL as pack_url and V as the\n"
    "                server version: the server/ folder is then a whole static site\n"
    "  --sign KEY_FILE  sign with the Ed25519 PEM key of 'velmor-pack keygen': each list and\n"
    "                the init configuration get FILE.sig, the raw 64-byte signature of FILE\n"
    "  --help        this text\n";

namespace {

// Folder name compared with the first component of a path relative to the pack, so only a lua/
// directly below the pack is taken as scripts; a lua/ deeper down is packed as assets.
constexpr const char *SCRIPT_FOLDER = "lua";
constexpr const char *INIT_CONFIG = "Plimo/config/init2_1.json";

// A pack's entry of the asset list: its digest and, when known, its archive's size (the client
// refuses a longer body).
nlohmann::json listEntry(const ContentPack &pack, const std::string &version) {
    // The version comes as a parameter because a pack that is not rebuilt is listed under the
    // version of its earlier archive, not under that of the current build. A size of 0 means
    // unknown and leaves the key out, so that a reader never meets a limit of 0 bytes.
    nlohmann::json entry = {{"name", pack.name}, {"ver", version}, {"sha256", pack.sha256}};
    if (pack.archiveBytes > 0)
        entry["size"] = pack.archiveBytes;
    return entry;
}
constexpr const char *MAIN_SCRIPT = "Main.lua";

// Reads in binary mode, because the result is hashed, signed or written out again and must match
// the file byte for byte.
std::string readAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes go to their final name only at commit, so an exception from write leaves the earlier
// file in place. durable is handed on to commit and decides whether the data is flushed to the
// disk first.
void writeFile(const fs::path &path, const std::string &bytes, bool durable = true) {
    AtomicOutput out(path.string());
    out.write(bytes);
    out.commit(durable);
}

// fs::copy_file does not create folders, so the parents are made first. An existing target is
// replaced, which matters when two packs bring a file to the same staged path.
void copyFile(const fs::path &from, const fs::path &to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::string generic(const fs::path &path) {
    return path.generic_string();
}

// Bundles and index of one pack, written into `stage` below base/<pack>/. Staged files are read
// back into the outputs and removed, so none is flushed to the disk.
size_t stageAssets(const fs::path &packDir, const std::string &name, const fs::path &stage,
                   bool compress, bool compileUi) {
    // The same walk as an archive's: links inside the pack are followed (loops skipped), a link
    // leading out of the pack stops the build, and nothing is left out without a word.
    std::vector<std::string> skipped;
    auto files = ArchiveWriter::collect(packDir.string(), {}, {}, skipped);
    for (const auto &line : skipped)
        std::fprintf(stderr, "velmor-pack: skipped %s/%s\n", name.c_str(), line.c_str());
    // Maps each bundle file name to its files as pairs of path inside the pack and path on disk.
    // The map is ordered, so bundles and their index records come out by name, whatever order the
    // walk found them in.
    std::map<std::string, std::vector<std::pair<fs::path, fs::path>>> bundles;
    for (const auto &file : files) {
        fs::path relative(file.name);
        auto first = relative.begin();
        // A file below lua/ is left to the script pack. The second test keeps a plain top-level
        // file that is itself called "lua": it has no further component, so it is an asset like
        // its neighbours.
        if (*first == SCRIPT_FOLDER && std::next(first) != relative.end())
            continue;
        // In a pack "game", "logo.png" goes into game.bundle, while "ui/a.png" and
        // "ui/icons/b.png" both go into ui.bundle. A subfolder with the pack's own name shares the
        // bundle of the top-level files; the asset names still differ, as they keep the whole
        // relative path.
        std::string bundle = std::next(first) == relative.end() ? name : first->string();
        bundles[bundle + ".bundle"].emplace_back(relative, file.sourcePath);
    }
    const std::string base = "base/" + name + "/";
    IndexWriter index;
    size_t assets = 0;
    for (auto &[bundleName, files] : bundles) {
        // Sorts by the path inside the pack, so that the order of assets in the bundle and in the
        // index does not depend on the file system.
        std::sort(files.begin(), files.end());
        engine::BundleWriter writer(engine::BundleWriter::Options{compress});
        for (const auto &[relative, source] : files) {
            std::string assetName = generic(relative);
            // A compiled source is stored and indexed under its descriptor's name, not its own. If
            // the pack also holds a file of that descriptor name, both claim the same asset path
            // and the build stops, in index.add at the latest.
            if (compileUi && UiPackageCompiler::isSource(relative)) {
                assetName = generic(UiPackageCompiler::descriptorName(relative));
                writer.add(
                    assetName, engine::BundleAssetKind::TextAsset,
                    UiPackageCompiler::compile(readAll(source), name + "/" + generic(relative)));
            } else {
                writer.addFile(source.string(), assetName);
            }
            // For "ui/a.png" in the pack "game" the record is "ui/a.png", "base/game/ui/a.png",
            // "base/game/ui.bundle". The paths use forward slashes on every platform because
            // generic made the name.
            index.add({assetName, base + assetName, base + bundleName});
            ++assets;
        }
        fs::create_directories(stage / base);
        writer.writeTo((stage / base / bundleName).string(), engine::Files::Durability::Atomic);
    }
    // Written even when the pack has no assets, as an index with a count of 0. A pack of scripts
    // alone thereby still has a base/<pack>/ folder, which buildContent walks afterwards.
    index.writeTo((stage / base / IndexWriter::FILE_NAME).string(), false);
    return assets;
}

// An archive in the staging folder (not flushed, like every staged file).
void writeArchive(const fs::path &dir, const fs::path &out, bool versionLast = false) {
    // The skipped names are not printed here: for a lua/ folder, stageAssets has already reported
    // them from its walk of the whole pack.
    std::vector<std::string> skipped;
    auto files = ArchiveWriter::collect(dir.string(), {}, out.string(), skipped);
    // The predicate is true for everything but "version.txt", so that entry moves behind the
    // others, which keep their order. Names are relative to the archive's root:
    // "base/game/version.txt" does not match and stays where it was.
    if (versionLast)
        std::stable_partition(files.begin(), files.end(),
                              [](const ArchiveFile &f) { return f.name != "version.txt"; });
    ArchiveWriter::write(files, out.string(), {}, false);
}

// Removes the staging folder on every way out.
struct Staging {
    fs::path path;
    // The error_code overload reports a failure without throwing. The destructor also runs while
    // an exception unwinds, where a second one would end the program.
    ~Staging() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// What the client could not run is refused before anything is written: a tree without the
// scripts' entry point, or scripts that do not compile.
void checkScripts(const std::vector<fs::path> &packDirs,
                  const std::map<std::string, ContentPack> &kept,
                  const std::set<std::string> &compiled) {
    bool hasMain = false;
    std::vector<std::string> errors;
    for (const auto &packDir : packDirs) {
        const fs::path scripts = packDir / SCRIPT_FOLDER;
        std::error_code ec;
        if (!fs::is_directory(scripts, ec))
            continue;
        // Tested before kept packs are passed over, so a pack that is not rebuilt can still supply
        // the entry point. One pack with the script is enough; the others may have no lua/ folder
        // at all.
        hasMain = hasMain || fs::is_regular_file(scripts / MAIN_SCRIPT, ec);
        if (kept.count(packDir.filename().string()))
            continue;
        // The prefix turns a script "a/b.lua" of the pack "game" into "game/lua/a/b.lua", the form
        // in which the compiled set names scripts.
        auto found = ScriptCheck::checkFolder(
            scripts, packDir.filename().string() + "/" + SCRIPT_FOLDER + "/", compiled);
        errors.insert(errors.end(), found.begin(), found.end());
    }
    // Errors are gathered over all packs, but only the first is shown in full: with three, the
    // message is the first one followed by "(and 2 more script(s) that do not compile)". They take
    // precedence over a missing entry point.
    if (!errors.empty())
        throw std::runtime_error(errors.front() +
                                 (errors.size() > 1 ? " (and " + std::to_string(errors.size() - 1) +
                                                          " more script(s) that do not compile)"
                                                    : std::string()));
    if (!hasMain)
        throw std::runtime_error(std::string("no pack holds ") + SCRIPT_FOLDER + "/" + MAIN_SCRIPT +
                                 ", the scripts' entry point (a pack's " + SCRIPT_FOLDER + "/" +
                                 MAIN_SCRIPT + " with the global function Main)");
}

} // namespace

// Checks everything it can first, then handles one pack at a time: stage its files, pack them,
// hash the archive and publish it. The asset list follows once all archives are in place, and the
// init configuration, which names the version, comes last. A client reading the server tree during
// a build thus finds no list that names an archive still to be written.
std::vector<ContentPack> buildContent(const ContentOptions &options) {
    // The version becomes part of file and folder names, so its form is checked before a path is
    // built from it.
    if (!Version::ReadVersionArray(options.version))
        throw UsageError("--version must be three numbers joined by dots: '" + options.version +
                         "'");
    std::error_code ec;
    if (!fs::is_directory(options.source, ec))
        throw std::runtime_error("no source folder '" + options.source + "'");
    // The key is read before anything is written: a bad key leaves no half-signed tree.
    ContentSignature::Key signingKey;
    // Without a key file signingKey stays empty, and the tests of it further down leave the
    // signatures out.
    if (!options.signKey.empty())
        signingKey = ContentSignature::readPrivateKey(options.signKey);
    std::vector<fs::path> packDirs;
    for (const auto &entry : fs::directory_iterator(options.source))
        if (entry.is_directory())
            packDirs.push_back(entry.path());
    // directory_iterator gives no particular order. Sorting fixes the order of the list and
    // decides which pack wins where two stage the same script path.
    std::sort(packDirs.begin(), packDirs.end());
    if (packDirs.empty())
        throw std::runtime_error("'" + options.source + "' holds no pack folder");
    checkScripts(packDirs, options.kept, options.compiledScripts);

    const std::string &V = options.version;
    const fs::path out = options.out;
    // Each release keeps its own built-in files, so building the next release into the same
    // folder leaves the installation of this one to boot from and update.
    const std::string releaseBuiltin = "releases/" + V + "/builtin";
    fs::create_directories(out);
    Staging staging{out / ".content-staging"};
    // A run that was killed never reached the destructor of Staging. Its leftovers are cleared
    // here, or they would be packed into the new archives.
    fs::remove_all(staging.path, ec);
    const fs::path builtinStage = staging.path / "builtin";
    fs::create_directories(builtinStage);

    std::vector<ContentPack> packs;
    nlohmann::json list = nlohmann::json::array();
    for (const auto &packDir : packDirs) {
        ContentPack pack;
        pack.name = packDir.filename().string();
        // A kept pack is listed with its earlier version and digest, and nothing of it is staged
        // or written. Its archive must therefore already be in the server tree, and it adds
        // nothing to the built-in files.
        if (auto kept = options.kept.find(pack.name); kept != options.kept.end()) {
            pack = kept->second;
            list.push_back(listEntry(pack, pack.version));
            packs.push_back(std::move(pack));
            continue;
        }
        pack.version = V;
        const fs::path stage = staging.path / "packs" / pack.name;
        pack.assets = stageAssets(packDir, pack.name, stage, options.compress, options.compileUi);
        if (fs::is_directory(packDir / SCRIPT_FOLDER)) {
            // lua_pack lies at the top of the stage, beside base/, and so becomes an entry of the
            // pack's archive.
            writeArchive(packDir / SCRIPT_FOLDER, stage / "lua_pack");
            for (const auto &f : fs::recursive_directory_iterator(packDir / SCRIPT_FOLDER)) {
                if (!f.is_regular_file())
                    continue;
                // The scripts of all packs share one lua/ folder in the built-in archive. If packs
                // "a" and "b" both have lua/x.lua, the copy from "b" replaces the other, as packs
                // are taken in sorted order.
                if (!options.serverOnly)
                    copyFile(f.path(), builtinStage / "lua" /
                                           f.path().lexically_relative(packDir / SCRIPT_FOLDER));
                ++pack.scripts;
            }
        }
        const std::string archiveName = "base/" + pack.name + "/asset_pack" + V + ".bytes";
        // The archive is built outside the stage, so it is not part of the folder being packed.
        const fs::path archive = staging.path / "archives" / archiveName;
        fs::create_directories(archive.parent_path());
        writeArchive(stage, archive);
        std::string bytes = readAll(archive);
        // The digest is taken over the same buffer that is written to each place below, so every
        // copy matches the sha256 and size in the list.
        pack.sha256 = UpdateFiles::sha256Hex(
            std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
        pack.archiveBytes = bytes.size();
        // rfind with position 0 is a prefix test: a server-only build keeps the two server/ places
        // and passes over the built-in ones.
        for (const std::string &place :
             {std::string("server/Android/"), std::string("server/Android32/"),
              std::string("builtin/Android/"), releaseBuiltin + "/Android/"})
            if (!options.serverOnly || place.rfind("server/", 0) == 0)
                writeFile(out / (place + archiveName), bytes, options.durable);
        if (options.serverOnly) {
            list.push_back(listEntry(pack, V));
            packs.push_back(std::move(pack));
            continue;
        }

        // The unpacked form for the built-in archive, with the pack's own version file.
        const fs::path base = fs::path("base") / pack.name;
        // Walks base/ and not the whole stage, which leaves lua_pack out: the built-in archive
        // carries the scripts unpacked below lua/.
        for (const auto &f : fs::recursive_directory_iterator(stage / base))
            if (f.is_regular_file())
                copyFile(f.path(), builtinStage / base / f.path().lexically_relative(stage / base));
        // The temporary stream closes at the end of the statement, so the file is complete before
        // builtinStage is packed. The same holds for the other streams written this way below.
        std::ofstream(builtinStage / base / "version.txt", std::ios::binary) << V;

        list.push_back(listEntry(pack, V));
        packs.push_back(std::move(pack));
    }

    // One string serves the built-in copy, the server copy and the signature. Dumping again with
    // another indent would give bytes that the signature does not cover.
    const std::string listText = list.dump(2);
    const std::string listName = "asset_config" + V + ".json";
    if (options.serverOnly) {
        writeFile(out / "server" / "config" / listName, listText, options.durable);
        return packs;
    }
    std::ofstream(builtinStage / listName, std::ios::binary) << listText;
    if (signingKey)
        std::ofstream(builtinStage / (listName + ContentSignature::SUFFIX), std::ios::binary)
            << ContentSignature::sign(signingKey, listText);
    std::ofstream(builtinStage / "version.txt", std::ios::binary) << V;
    // version.txt goes last, so an unpack cut short never records the version.
    writeArchive(builtinStage, staging.path / "Pack.byte", true);
    const std::string builtinArchive = readAll(staging.path / "Pack.byte");
    // builtin/ is overwritten by each build, while the folder below releases/ belongs to this
    // version. In both, version.txt is written after Pack.byte, so the new version does not appear
    // beside the old archive.
    for (const fs::path builtin : {out / "builtin", out / releaseBuiltin}) {
        writeFile(builtin / "Pack.byte", builtinArchive);
        writeFile(builtin / "version.txt", V);
    }
    writeFile(out / "server" / "config" / listName, listText);
    // A signature after its file: a reader in between sees a mismatch and retries, never a
    // file that passes with another file's signature.
    if (signingKey)
        writeFile(out / "server" / "config" / (listName + ContentSignature::SUFFIX),
                  ContentSignature::sign(signingKey, listText));
    // Written after the list, because this file announces V: a client that reads it can already
    // fetch the list and archives of that version.
    if (!options.packUrl.empty()) {
        nlohmann::json config = {{"pack_url", options.packUrl}, {"Android", {{"version", V}}}};
        const std::string configText = config.dump(2);
        const fs::path configPath = out / "server" / INIT_CONFIG;
        writeFile(configPath, configText);
        if (signingKey)
            writeFile(configPath.string() + ContentSignature::SUFFIX,
                      ContentSignature::sign(signingKey, configText));
    }
    return packs;
}

namespace {

int contentCommand(const std::vector<std::string> &args) {
    ContentOptions options;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        // Takes the argument after the current option and moves i onto it, so the loop does not
        // read it again as an option. It is accepted whatever it looks like: "--out --compress"
        // sets the folder to "--compress". In the error, i still points at the option.
        auto value = [&]() -> const std::string & {
            if (i + 1 >= args.size())
                throw UsageError(args[i] + " needs a value");
            return args[++i];
        };
        if (args[i] == "--version")
            options.version = value();
        else if (args[i] == "--out")
            options.out = value();
        else if (args[i] == "--compress")
            options.compress = true;
        else if (args[i] == "--compile-ui")
            options.compileUi = true;
        else if (args[i] == "--sign")
            options.signKey = value();
        else if (args[i] == "--pack-url")
            options.packUrl = value();
        else if (args[i].size() > 1 && args[i][0] == '-')
            throw UsageError("unknown option: " + args[i]);
        else
            positional.push_back(args[i]);
    }
    // Arguments that are not options are collected and counted only here, so SRC may stand before,
    // between or after the options. A lone "-" counts as one of them.
    if (positional.size() != 1)
        throw UsageError("expected one SRC folder");
    if (options.version.empty() || options.out.empty())
        throw UsageError("--version and --out are required");
    options.source = positional[0];
    // options.version is right for each pack here, since this command never fills kept and so
    // builds every pack at that version.
    for (const auto &pack : buildContent(options))
        std::printf("content: %s %s (%zu assets, %zu scripts, %llu bytes, sha256 %s)\n",
                    pack.name.c_str(), options.version.c_str(), pack.assets, pack.scripts,
                    static_cast<unsigned long long>(pack.archiveBytes), pack.sha256.c_str());
    std::printf("content: wrote %s\n", options.out.c_str());
    return EXIT_OK;
}

} // namespace
} // namespace velmor::pack

int runContentCommand(int argc, char **argv) {
    return velmor::pack::runCommand("content", velmor::pack::USAGE, argc, argv,
                                    velmor::pack::contentCommand);
}
