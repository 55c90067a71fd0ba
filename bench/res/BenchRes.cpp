// Resource manager speed: reading a pack index of 100,000 records against a plain sequential
// read of the same bytes, and 10,000 loads from 100 bundles. Prints detail lines, then BENCH.

#include "engine/Bundle.h"
#include "engine/BundleWriter.h"
#include "engine/Debug.h"
#include "engine/Paths.h"
#include "res/ResourcesManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velmor::ResourcesManager;
using namespace velmor::engine;

constexpr int INDEX_RECORDS = 100000;
constexpr int LOAD_BUNDLES = 100;
constexpr int LOADS_PER_BUNDLE = 100;
constexpr int REPEATS = 30;
constexpr double GOAL_RATIO = 3.0;

void putString(std::vector<uint8_t> &out, const std::string &s) {
    out.push_back(uint8_t(s.size() >> 8));
    out.push_back(uint8_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

std::string assetName(int bundle, int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "tex_%03d_%05d.png", bundle, i);
    return buf;
}
std::string assetPath(int bundle, int i) {
    return "ui/package" + std::to_string(bundle) + "/" + assetName(bundle, i);
}
std::string bundlePath(int bundle) {
    return "bundles/package" + std::to_string(bundle) + ".ab";
}

void writeFile(const fs::path &file, const std::vector<uint8_t> &bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> makeIndex(int records, int bundles) {
    std::vector<uint8_t> out = {uint8_t(records >> 24), uint8_t(records >> 16),
                                uint8_t(records >> 8), uint8_t(records)};
    int perBundle = records / bundles;
    for (int i = 0; i < records; ++i) {
        int b = i / perBundle;
        putString(out, assetName(b, i));
        putString(out, assetPath(b, i));
        putString(out, bundlePath(b));
    }
    return out;
}

double bestMs(int repeats, const std::function<void()> &before,
              const std::function<void()> &timed) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        before();
        auto t0 = Clock::now();
        timed();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

std::vector<uint8_t> readAll(const std::string &file) {
    int fd = ::open(file.c_str(), O_RDONLY);
    std::vector<uint8_t> buf(fs::file_size(file));
    size_t done = 0;
    while (done < buf.size()) {
        ssize_t n = ::read(fd, buf.data() + done, buf.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
    buf.resize(done);
    return buf;
}

// The limit: read the file and walk its records in order, stepping over each counted text
// and folding its length and first byte into a sum, without keeping anything.
uint64_t plainRead(const std::string &file) {
    std::vector<uint8_t> buf = readAll(file);
    const uint8_t *p = buf.data(), *end = p + buf.size();
    uint32_t count = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    p += 4;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count * 3 && end - p >= 2; ++i) {
        size_t n = (size_t(p[0]) << 8) | p[1];
        p += 2;
        if (size_t(end - p) < n)
            break;
        sum = sum * 31 + n + (n ? p[0] : 0);
        p += n;
    }
    return sum;
}

class TextCodec : public BundleAssetCodec {
public:
    std::shared_ptr<void> create(const std::string &, const std::vector<uint8_t> &bytes, bool,
                                 std::string &) override {
        return std::make_shared<std::vector<uint8_t>>(bytes);
    }
    void destroy(void *object) override { static_cast<std::vector<uint8_t> *>(object)->clear(); }
};

} // namespace

int main() {
    fs::path root = fs::temp_directory_path() / ("velmor-bench-res-" + std::to_string(::getpid()));
    fs::remove_all(root);
    Paths::setPersistentDataPath(root.string());
    fs::path pack = ResourcesManager::PACK_PATH();
    Debug::setOutput(
        [](LogType, const std::string &text) { std::fprintf(stderr, "%s\n", text.c_str()); });

    // Index reading.
    auto index = makeIndex(INDEX_RECORDS, LOAD_BUNDLES);
    std::string indexFile = (pack / "base/big/asset_config.bytes").string();
    writeFile(indexFile, index);
    volatile uint64_t sink = 0;
    // The three are timed in turn within each round, so that a busy machine weighs on all of
    // them alike; each keeps its best round.
    double rawMs = 1e300, plainMs = 1e300, oursMs = 1e300;
    auto timeOnce = [](const std::function<void()> &timed) {
        return bestMs(
            1, [] {}, timed);
    };
    for (int r = 0; r < REPEATS; ++r) {
        rawMs = std::min(rawMs, timeOnce([&] { sink = sink + readAll(indexFile).size(); }));
        plainMs = std::min(plainMs, timeOnce([&] { sink = sink + plainRead(indexFile); }));
        oursMs = std::min(oursMs, timeOnce([] { ResourcesManager::ReadAssetConfig("base/big"); }));
        if (!ResourcesManager::isConfigRead("base/big")) {
            std::fprintf(stderr, "bench-res: the index was not read\n");
            return 1;
        }
        ResourcesManager::DestroyAll(); // untimed, and before the others run again
    }

    // Loads: 100 bundles of 100 text assets, each bundle opened once and closed after its last.
    BundleAssetCodec::install(BundleAssetKind::TextAsset, std::make_shared<TextCodec>());
    for (int b = 0; b < LOAD_BUNDLES; ++b) {
        BundleWriter writer;
        for (int i = 0; i < LOADS_PER_BUNDLE; ++i) {
            std::string text(64, char('a' + i % 26));
            writer.add(assetName(b, b * LOADS_PER_BUNDLE + i), BundleAssetKind::TextAsset,
                       {text.begin(), text.end()});
        }
        writer.writeTo((pack / bundlePath(b)).string());
    }
    writeFile(pack / "base/loads/asset_config.bytes",
              makeIndex(LOAD_BUNDLES * LOADS_PER_BUNDLE, LOAD_BUNDLES));
    std::vector<std::string> paths;
    for (int i = 0; i < LOAD_BUNDLES * LOADS_PER_BUNDLE; ++i)
        paths.push_back(assetPath(i / LOADS_PER_BUNDLE, i));
    size_t loaded = 0;
    double loadMs = bestMs(
        REPEATS,
        [] {
            ResourcesManager::DestroyAll();
            ResourcesManager::ReadAssetConfig("base/loads");
        },
        [&] {
            loaded = 0;
            for (const auto &p : paths)
                loaded += ResourcesManager::LoadObject(p, AssetType::TextAsset) != nullptr;
        });
    size_t stillOpen = ResourcesManager::openBundleCount();
    ResourcesManager::DestroyAll();
    fs::remove_all(root);
    if (loaded != paths.size() || stillOpen != 0) {
        std::fprintf(stderr, "bench-res: %zu of %zu loads, %zu bundles left open\n", loaded,
                     paths.size(), stillOpen);
        return 1;
    }

    double ratio = oursMs / plainMs;
    std::printf("res: index of %d records (%.1f MB): ReadAssetConfig %.2f ms (%.2f M records/s), "
                "plain sequential read %.2f ms (file read alone %.2f ms)\n",
                INDEX_RECORDS, index.size() / 1e6, oursMs, INDEX_RECORDS / oursMs / 1e3, plainMs,
                rawMs);
    std::printf("res: %zu loads from %d bundles: %.2f ms (%.0f loads/s)\n", paths.size(),
                LOAD_BUNDLES, loadMs, paths.size() / (loadMs / 1e3));
    std::printf("BENCH res-index-read ours=%.3fms plain-read=%.3fms ratio=%.2f goal=<=%g %s\n",
                oursMs, plainMs, ratio, GOAL_RATIO, ratio <= GOAL_RATIO ? "MET" : "MISSED");
    return 0;
}
