// A 200 MB pack download cut off at its half, then completed: resumed (Range and If-Range from
// the bytes on disk, the shell's way) against the same download restarted from zero (the peer),
// in the same run, through the shell's own download object into the partial file the hot update
// uses, from the dev content server on loopback throttled to a network's pace. Both include the
// SHA-256 check over the whole file that follows every pack download.
//
//   bench-update [--megabytes N] [--rate MB_PER_S (0: unthrottled)] [--dir PARENT]
#include "devserver/ContentServer.h"
#include "engine/CurlDownloader.h"
#include "engine/ResumableFile.h"
#include "update/UpdateFiles.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using velmor::engine::CurlDownloader;
using velmor::engine::RequestOptions;
using velmor::engine::WebRequestPtr;

namespace {

constexpr double MB = 1024.0 * 1024.0;
constexpr int DEFAULT_MEGABYTES = 200;
// A fast home connection; on a bare loopback the digest would weigh as much as the transfer.
constexpr int DEFAULT_RATE_MB = 100;
constexpr double REFETCH_SLACK_BYTES = 1 << 20; // "half + 1 MB"
constexpr double TIME_GOAL = 0.6;

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Fetch {
    double seconds = 0;
    uint64_t bytes = 0; // body bytes of this request
    bool ok = false;
};

// One request into `partial`; with `stopAt` it is aborted once that many bytes of the file are
// on disk (the interruption).
Fetch fetch(CurlDownloader &downloads, const std::string &url, const std::string &partial,
            bool resume, uint64_t size, uint64_t stopAt, const std::string &digest) {
    RequestOptions options;
    options.url = url;
    options.toFile = partial;
    options.resume = resume;
    options.maxBodyBytes = size;
    double start = now();
    WebRequestPtr request = downloads.send(std::move(options));
    while (!request->waitFinished(0.002)) {
        if (stopAt && request->resumedFrom() + request->bytesReceived() >= stopAt)
            request->abort();
    }
    Fetch result;
    result.bytes = request->bytesReceived() - request->resumedFrom();
    if (!stopAt) {
        auto actual = velmor::UpdateFiles::fileSha256Hex(partial);
        result.ok = request->succeeded() && actual && *actual == digest;
        if (!result.ok)
            std::fprintf(stderr, "bench-update: download failed: %s\n", request->error().c_str());
    }
    result.seconds = now() - start;
    return result;
}

} // namespace

int main(int argc, char **argv) {
    int megabytes = DEFAULT_MEGABYTES, rate = DEFAULT_RATE_MB;
    fs::path parent = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--megabytes"))
            megabytes = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rate"))
            rate = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir"))
            parent = argv[i + 1];
    }
    std::string pattern = (parent / "velmor-bench-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path archive = dir / "tree/server/Android/base/big/asset_pack1.0.0.bytes";
    fs::create_directories(archive.parent_path());
    const uint64_t size = uint64_t(megabytes) * 1024 * 1024;
    {
        std::mt19937_64 random(19);
        std::vector<uint64_t> block(1 << 17);
        std::ofstream out(archive, std::ios::binary);
        for (uint64_t written = 0; written < size; written += block.size() * 8) {
            for (auto &word : block)
                word = random();
            out.write(reinterpret_cast<const char *>(block.data()),
                      static_cast<std::streamsize>(block.size() * 8));
        }
    }
    const std::string digest = *velmor::UpdateFiles::fileSha256Hex(archive.string());

    velmor::devserver::ContentServer server((dir / "tree").string());
    if (rate > 0) // 0: as fast as loopback goes
        server.controls().slow("/content/*", uint64_t(rate) * 1024 * 1024);
    server.start(0);
    const std::string url = server.packUrl() + "/Android/base/big/asset_pack1.0.0.bytes";
    CurlDownloader downloads(nullptr);
    const std::string partial = (dir / "asset_pack.bytes.part").string();
    std::printf("bench-update: %d MB pack at %d MB/s, cut off at its half\n", megabytes, rate);

    // Peer: the cut download, then the whole pack again from zero.
    velmor::engine::ResumableFile::forget(partial);
    Fetch peerCut = fetch(downloads, url, partial, false, size, size / 2, digest);
    Fetch peer = fetch(downloads, url, partial, false, size, 0, digest);
    // Ours: the cut download, then the rest of it.
    velmor::engine::ResumableFile::forget(partial);
    Fetch oursCut = fetch(downloads, url, partial, true, size, size / 2, digest);
    Fetch ours = fetch(downloads, url, partial, true, size, 0, digest);
    server.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!peer.ok || !ours.ok)
        return 1;

    std::printf("bench-update: peer cut after %.1f MB in %.2f s, then %.1f MB in %.2f s\n",
                peerCut.bytes / MB, peerCut.seconds, peer.bytes / MB, peer.seconds);
    std::printf("bench-update: ours cut after %.1f MB in %.2f s, then %.1f MB in %.2f s\n",
                oursCut.bytes / MB, oursCut.seconds, ours.bytes / MB, ours.seconds);
    // Bytes fetched again after the cut: at most the half still missing plus 1 MB.
    const double refetchGoal = (size / 2.0 + REFETCH_SLACK_BYTES) / double(size);
    double refetchRatio = double(ours.bytes) / double(peer.bytes);
    std::printf("BENCH update-resume-refetched ours=%.1fMB from-zero=%.1fMB ratio=%.3f "
                "goal=<=%.3f %s\n",
                ours.bytes / MB, peer.bytes / MB, refetchRatio, refetchGoal,
                ours.bytes <= size / 2 + REFETCH_SLACK_BYTES ? "MET" : "MISSED");
    double timeRatio = ours.seconds / peer.seconds;
    std::printf("BENCH update-resume-time ours=%.0fms from-zero=%.0fms ratio=%.2f goal=<=%.1f %s\n",
                ours.seconds * 1000, peer.seconds * 1000, timeRatio, TIME_GOAL,
                timeRatio <= TIME_GOAL ? "MET" : "MISSED");
    return 0;
}
