// A first-start update of 200 MB in 2000 files (ten packs) from the content server on loopback,
// through the whole boot check of the shell, against `curl` downloading the same archives (one
// process, one connection) plus `tar -xf` of the same files. Both run three times in this
// process; the best run of each is compared.
#include "app/BootScene.h"
#include "app/GameApplication.h"
#include "devserver/ConfigServer.h"
#include "devserver/ContentServer.h"
#include "engine/Debug.h"
#include "engine/FrameLoop.h"
#include "engine/Paths.h"
#include "pack/ArchiveWriter.h"
#include "res/ResourcesManager.h"
#include "script/Binding.h"
#include "update/Hotupdate.h"
#include "update/UpdateSettings.h"
#include "update/Version.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace velmor;
namespace fs = std::filesystem;

namespace {

// 10 packs of 200 files of 100,000 bytes make the 200 MB of the run. runOurs looks for
// base/p9/asset199.bundle by its literal name, so a change of PACKS or FILES_PER_PACK must change
// that path too.
constexpr int PACKS = 10;
constexpr int FILES_PER_PACK = 200;
constexpr size_t FILE_BYTES = 100 * 1000;
constexpr int RUNS = 3;
constexpr double GOAL = 1.2;
// Ties the pieces together: it is part of the archive and list file names, the "ver" of each list
// entry and the version the config server hands out, and runOurs waits until the app version reads
// exactly this text.
constexpr const char *VERSION = "1.0.1";

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void writeFile(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The server tree (archives and list) and a tar archive of each pack's files.
void makeContent(const fs::path &root) {
    // The fixed seed gives the same bytes in each run of the program, and random bytes leave a
    // compressor next to nothing to save.
    std::mt19937_64 random(7);
    nlohmann::json list = nlohmann::json::array();
    for (int p = 0; p < PACKS; ++p) {
        std::string name = "p" + std::to_string(p);
        fs::path files = root / "files" / name;
        std::vector<pack::ArchiveFile> entries;
        for (int f = 0; f < FILES_PER_PACK; ++f) {
            std::string bytes(FILE_BYTES, '\0');
            // Fills eight bytes per step. 100,000 divides by 8 into 12,500 steps with no rest;
            // with another size, up to seven bytes at the end would stay zero.
            for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
                uint64_t v = random();
                std::memcpy(bytes.data() + i, &v, 8);
            }
            // Serves both as the entry name in the archive and as the path below the pack's
            // folder, so tar, started in that folder on `base`, stores the same relative paths.
            std::string rel = "base/" + name + "/asset" + std::to_string(f) + ".bundle";
            writeFile(files / rel, bytes);
            entries.push_back({rel, (files / rel).string(), static_cast<int64_t>(bytes.size())});
        }
        // The loop makes the names in number order, but the entries go to the writer in text
        // order, where asset10 comes before asset2.
        std::sort(entries.begin(), entries.end(),
                  [](const auto &a, const auto &b) { return a.name < b.name; });
        pack::ArchiveWriter::write(entries, (root / "server/Android/base" / name /
                                             (std::string("asset_pack") + VERSION + ".bytes"))
                                                .string());
        std::string tar = "tar -cf '" + (root / "tars" / (name + ".tar")).string() + "' -C '" +
                          files.string() + "' base";
        // tar does not create the folder of its output file, so this has to come before the
        // command runs.
        fs::create_directories(root / "tars");
        if (std::system(tar.c_str()) != 0)
            throw std::runtime_error("tar failed");
        // nlohmann turns a list of pairs that start with a string into an object, here
        // {"name":"p0","ver":"1.0.1"}.
        list.push_back({{"name", name}, {"ver", VERSION}});
    }
    writeFile(root / "server/config" / (std::string("asset_config") + VERSION + ".json"),
              list.dump());
    fs::create_directories(root / "builtin");
    writeFile(root / "builtin/version.txt", "1.0.0");
}

// All runs share one process, so what an earlier run left in static members and on the disk must
// go before the next. Without the version reset, the loop in runOurs would end at once, since the
// version would still equal VERSION.
void resetState() {
    std::error_code ec;
    fs::remove_all(engine::Paths::persistentDataPath(), ec);
    fs::create_directories(engine::Paths::persistentDataPath());
    GameApplication::HideSdk = false;
    GameApplication::AppVersion()->FillData(Version(Version::DEFAULT_TEXT));
    Hotupdate::PackUrl.clear();
    Hotupdate::localVersionMap.clear();
    ResourcesManager::DestroyAll();
}

// The boot scene from its first frame to the end of the content check.
double runOurs(const fs::path &root) {
    resetState();
    BootScene::Options options;
    options.storedSettingsFile = (root / "settings.json").string();
    options.scriptInterface = script::bindAll;
    BootScene scene(std::move(options));
    engine::FrameLoop &loop = scene.loop();
    loop.setFast(true);
    scene.build();
    // The clock starts after the reset and the building of the scene, so neither is part of the
    // result.
    double start = now();
    while (GameApplication::AppVersion()->ToString() != VERSION) {
        // Gives up when the loop stops by itself or after 300 s, so a stuck update becomes an
        // error instead of a hang.
        if (!loop.step() || now() - start > 300)
            throw std::runtime_error("the update did not finish");
    }
    double seconds = now() - start;
    // Looks at the last file of the last pack, after the time has been taken, so the check costs
    // the result nothing.
    std::string check = ResourcesManager::PACK_PATH() + "base/p9/asset199.bundle";
    if (!fs::exists(check) || fs::file_size(check) != FILE_BYTES)
        throw std::runtime_error("the update left " + check + " incomplete");
    return seconds;
}

// Builds one shell command: a single curl with ten output and URL pairs, then ten tar calls. The
// `&&` chain stops at the first failure, and -f makes curl fail on HTTP errors. tar unpacks the
// archives prepared in makeContent, not the downloaded ones.
double runPeer(const fs::path &root, const std::string &packUrl) {
    fs::path out = root / "peer";
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out / "archives");
    std::string command = "curl -sf";
    for (int p = 0; p < PACKS; ++p) {
        std::string name = "p" + std::to_string(p);
        command += " -o '" + (out / "archives" / (name + ".bytes")).string() + "' '" + packUrl +
                   "/Android/base/" + name + "/asset_pack" + VERSION + ".bytes'";
    }
    for (int p = 0; p < PACKS; ++p)
        command += " && tar -xf '" + (root / "tars" / ("p" + std::to_string(p) + ".tar")).string() +
                   "' -C '" + out.string() + "'";
    double start = now();
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("curl + tar failed");
    return now() - start;
}

} // namespace

int main() {
    fs::path root = fs::temp_directory_path() / ("velmor-bench-boot-" + std::to_string(::getpid()));
    engine::Debug::setOutput([](engine::LogType, const std::string &) {});
    int status = 0;
    try {
        makeContent(root);
        // resetState deletes this folder, so it must point into the bench's own tree before the
        // first run.
        engine::Paths::setPersistentDataPath((root / "persistent").string());
        engine::Paths::setDataPath((root / "persistent").string());
        engine::Paths::setBuiltinPath((root / "builtin").string());
        devserver::ContentServer server((root).string());
        server.start(0);
        devserver::ConfigServer::Options options;
        options.version = VERSION;
        options.packUrl = server.packUrl();
        server.config(devserver::ConfigServer::generate(options));
        UpdateSettings::configPort = server.port();

        double ours = 1e9, peer = 1e9;
        // The two sides take turns, so a slow phase of the machine is likely to touch both.
        for (int run = 0; run < RUNS; ++run) {
            ours = std::min(ours, runOurs(root));
            peer = std::min(peer, runPeer(root, server.packUrl()));
        }
        double ratio = ours / peer;
        std::printf("boot update: %d packs, %d files, %zu MB\n", PACKS, PACKS * FILES_PER_PACK,
                    PACKS * FILES_PER_PACK * FILE_BYTES / 1000000);
        // A missed goal is only printed; the exit status becomes 1 on an exception alone.
        std::printf("BENCH boot-update ours=%.3fs curl+tar=%.3fs ratio=%.3f goal=<=%g %s\n", ours,
                    peer, ratio, GOAL, ratio <= GOAL ? "MET" : "MISSED");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench-boot-update: %s\n", e.what());
        status = 1;
    }
    // Reached after a failure as well, when the server has already been destroyed with the try
    // block. The error code keeps a failed removal from throwing out of main.
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
