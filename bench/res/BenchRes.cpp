// Resource manager speed: reading a pack index of 100,000 records against a plain sequential
// read of the same bytes, and 10,000 loads from 100 bundles. Prints detail lines, then BENCH.
//
// The index read and the plain read take turns in blocks, the one that goes first alternating,
// so that both meet the same spells of a shared machine; before every timed read the file is
// read once untimed, so each starts from the same page-cache state with the file resident, and
// what the previous read allocated has been freed. Medians of all reads are compared.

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
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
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
constexpr int BLOCKS = 12;
constexpr int READS_PER_BLOCK = 5; // of each kind, in a row
constexpr int LOAD_REPEATS = 30;
constexpr double GOAL_RATIO = 2.0;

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

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double bestMs(int repeats, const std::function<void()> &before,
              const std::function<void()> &timed) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        before();
        auto t0 = Clock::now();
        timed();
        best = std::min(best, msSince(t0));
    }
    return best;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[size_t(q * double(values.size() - 1) + 0.5)];
}

// A file's bytes in a block that is not zero-filled first, as the resource manager reads it.
struct FileBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
};

// The whole file. The caller frees the bytes outside the timed part, as the resource manager's
// bytes are freed by DestroyAll.
FileBytes readAll(const std::string &file) {
    FileBytes bytes;
    int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0)
        return bytes;
    struct stat st {};
    ::fstat(fd, &st);
    size_t size = size_t(st.st_size);
    bytes.data = std::make_unique_for_overwrite<uint8_t[]>(size);
    while (bytes.size < size) {
        ssize_t n = ::read(fd, bytes.data.get() + bytes.size, size - bytes.size);
        if (n <= 0)
            break;
        bytes.size += size_t(n);
    }
    ::close(fd);
    return bytes;
}

// The limit: read the file and walk its records in order, stepping over each counted text
// and folding its length and first byte into a sum, without keeping anything.
uint64_t plainRead(const FileBytes &bytes) {
    const uint8_t *p = bytes.data.get(), *end = p + bytes.size;
    if (bytes.size < 4)
        return 0;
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

struct IndexTimes {
    std::vector<double> ours, plain, raw;
};

// Every timed read starts from the same state: the file read once untimed just before, and
// nothing of the previous read still allocated.
IndexTimes timeIndexReads(const std::string &indexFile) {
    IndexTimes times;
    volatile uint64_t sink = 0;
    auto settle = [&] { sink = sink + readAll(indexFile).size; };
    auto ours = [&] {
        settle();
        auto t0 = Clock::now();
        ResourcesManager::ReadAssetConfig("base/big");
        times.ours.push_back(msSince(t0));
        if (!ResourcesManager::isConfigRead("base/big"))
            throw std::runtime_error("the index was not read");
        ResourcesManager::DestroyAll();
    };
    auto plain = [&] {
        settle();
        auto t0 = Clock::now();
        FileBytes bytes = readAll(indexFile);
        sink = sink + plainRead(bytes);
        times.plain.push_back(msSince(t0));
    };
    auto raw = [&] {
        settle();
        auto t0 = Clock::now();
        FileBytes bytes = readAll(indexFile);
        times.raw.push_back(msSince(t0));
        sink = sink + bytes.size;
    };
    // One untimed round, so that the allocator has served blocks of these sizes before.
    ours(), plain(), raw();
    times = {};
    for (int block = 0; block < BLOCKS; ++block) {
        bool oursFirst = block % 2 == 0;
        for (int i = 0; i < READS_PER_BLOCK; ++i)
            oursFirst ? ours() : plain();
        for (int i = 0; i < READS_PER_BLOCK; ++i)
            oursFirst ? plain() : ours();
        raw();
    }
    return times;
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
    IndexTimes times;
    try {
        times = timeIndexReads(indexFile);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench-res: %s\n", e.what());
        return 1;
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
        LOAD_REPEATS,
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

    double oursMs = median(times.ours), plainMs = median(times.plain);
    double ratio = oursMs / plainMs;
    std::printf("res: index of %d records (%.1f MB), %d blocks of %d reads each taking turns: "
                "ReadAssetConfig median %.2f ms (%.2f to %.2f, %.2f M records/s), plain "
                "sequential read median %.2f ms (%.2f to %.2f), file read alone %.2f ms\n",
                INDEX_RECORDS, index.size() / 1e6, BLOCKS, READS_PER_BLOCK, oursMs,
                quantile(times.ours, 0.1), quantile(times.ours, 0.9), INDEX_RECORDS / oursMs / 1e3,
                plainMs, quantile(times.plain, 0.1), quantile(times.plain, 0.9), median(times.raw));
    std::printf("res: %zu loads from %d bundles: %.2f ms (%.0f loads/s)\n", paths.size(),
                LOAD_BUNDLES, loadMs, paths.size() / (loadMs / 1e3));
    std::printf("BENCH res-index-read ours=%.3fms plain-read=%.3fms ratio=%.2f goal=<=%g %s\n",
                oursMs, plainMs, ratio, GOAL_RATIO, ratio <= GOAL_RATIO ? "MET" : "MISSED");
    return 0;
}
