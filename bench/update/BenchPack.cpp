// Unpacks an archive of ~2000 files / ~200 MB (1 KB scripts and 1-5 MB bundles) into an empty
// directory and, in the same run, extracts a tar of the same files with `tar -xf` into another
// empty directory on the same disk. Each extraction runs in a fresh process so that its peak
// RSS is its own; the times are wall-clock medians over several alternating rounds.
//
//   bench-pack [--rounds N] [--dir PARENT]
#include "net/client/base/Logger.h"
#include "pack/ArchiveWriter.h"
#include "update/FilePack20.h"

#include <algorithm>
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

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Together 2000 files. The scripts add under 2 MB and the 60 bundles average about 3 MB, so the
// bundles decide the byte volume and the scripts the file count.
constexpr int SCRIPT_COUNT = 1940;
constexpr size_t SCRIPT_BYTES = 1024;
constexpr int BUNDLE_COUNT = 60;
constexpr size_t BUNDLE_MIN_BYTES = 1 << 20;
constexpr size_t BUNDLE_MAX_BYTES = 5 << 20;
constexpr int DEFAULT_ROUNDS = 5;
constexpr double TIME_GOAL = 1.0;      // ours / tar
constexpr double RSS_GOAL = 2.0;       // peak RSS / largest file
constexpr double MB = 1024.0 * 1024.0; // sizes are printed in MiB, as ru_maxrss counts KiB

// One finished child process: wall time from before the fork until it was reaped, so process
// start-up is included, and its peak resident size in KiB.
struct Sample {
    double seconds;
    long maxRssKb;
};

// Child mode: unpack on the archive's own background thread, polling as the client does.
int unpackChild(const char *archive, const char *dir) {
    velmor::client::Logger::setLoggerPrint([](velmor::client::LoggerLevel, const std::string &) {});
    velmor::client::FilePack20 pack(archive, velmor::client::PackMode::Read);
    pack.UnPackFileSyn(dir);
    // The unpack call returns before the work is done, so completion has to be polled. The sleep
    // can add up to about half a millisecond to the measured time. The error text is read only
    // once Complete() holds.
    while (!pack.Complete())
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    if (!pack.Error().empty()) {
        std::fprintf(stderr, "unpack failed: %s\n", pack.Error().c_str());
        return 1;
    }
    return 0;
}

// Runs one command to its end and measures it. The argv pointers refer to the strings in `args`,
// which must stay alive and unchanged until the exec. A command that fails ends the whole
// benchmark, so each returned sample stands for a successful run.
Sample runChild(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        // Reached only when the exec failed. _exit leaves without flushing the stdio buffers
        // copied from the parent, which would otherwise print pending output twice; the 127 is
        // then caught by the status check below.
        std::perror("exec");
        ::_exit(127);
    }
    int status = 0;
    // wait4 reports the usage of this one child, whereas getrusage with RUSAGE_CHILDREN would give
    // the maximum over all children reaped so far.
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench-pack: %s failed\n", args[0].c_str());
        std::exit(1);
    }
    return {seconds, usage.ru_maxrss};
}

// Writes the source files and returns their total size. `largest` is only ever raised, so the
// caller must start it at zero. The fixed seed repeats the same content from run to run.
size_t makeTree(const fs::path &root, size_t &largest) {
    std::mt19937_64 rng(20261223);
    size_t total = 0;
    auto writeFile = [&](const fs::path &path, size_t size) {
        fs::create_directories(path.parent_path());
        // Rounded up to whole 8-byte words: 1025 bytes take 129 words, or 1032 bytes, of which
        // only the first 1025 are written.
        std::vector<uint64_t> words((size + 7) / 8);
        for (auto &w : words)
            w = rng();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(words.data()),
                   static_cast<std::streamsize>(size));
        total += size;
        largest = std::max(largest, size);
    };
    // Spread over 40 directories: mod0 to mod19 get 49 scripts each, the rest 48.
    for (int i = 0; i < SCRIPT_COUNT; ++i)
        writeFile(root / "lua" / ("mod" + std::to_string(i % 40)) /
                      ("s" + std::to_string(i) + ".lua"),
                  SCRIPT_BYTES);
    std::uniform_int_distribution<size_t> bundleSize(BUNDLE_MIN_BYTES, BUNDLE_MAX_BYTES);
    for (int i = 0; i < BUNDLE_COUNT; ++i)
        writeFile(root / "bundles" / ("b" + std::to_string(i) + ".bundle"), bundleSize(rng));
    return total;
}

// Takes a copy, so the caller's order survives the sort. `values` must not be empty; an even count
// gives the upper of the two middle values, e.g. the third smallest of four.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

const char *verdict(bool met) {
    return met ? "MET" : "MISSED";
}

} // namespace

int main(int argc, char **argv) {
    // Checked before the options, because runChild starts this same program again with the flag,
    // the archive and the target directory.
    if (argc == 4 && std::strcmp(argv[1], "--unpack-child") == 0)
        return unpackChild(argv[2], argv[3]);
    int rounds = DEFAULT_ROUNDS;
    fs::path parent = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            // atoi yields 0 for text that is not a number; the lower bound of 1 guarantees the
            // medians at least one sample.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            parent = argv[++i];
        } else {
            std::fputs("usage: bench-pack [--rounds N] [--dir PARENT]\n", stdout);
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }

    // mkdtemp overwrites the six X characters in place, so `work` afterwards holds the real
    // directory name.
    std::string work = (parent / "velmor-bench-pack-XXXXXX").string();
    if (!::mkdtemp(work.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path root(work);
    size_t largest = 0;
    size_t total = makeTree(root / "src", largest);
    std::string archive = (root / "content.bytes").string();
    std::string tarball = (root / "content.tar").string();

    std::vector<std::string> skipped;
    velmor::pack::ArchiveWriter::write(
        velmor::pack::ArchiveWriter::collect((root / "src").string(), {}, "", skipped), archive);
    runChild({"tar", "-cf", tarball, "-C", (root / "src").string(), "."});
    std::printf("bench-pack: %d files, %.1f MB, largest %.1f MB, %d rounds, in %s\n",
                SCRIPT_COUNT + BUNDLE_COUNT, total / MB, largest / MB, rounds, work.c_str());

    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<double> ours, tar;
    long oursRss = 0, tarRss = 0;
    for (int r = 0; r < rounds; ++r) {
        fs::path oursDir = root / ("ours" + std::to_string(r));
        fs::path tarDir = root / ("tar" + std::to_string(r));
        // tar's -C needs an existing directory; the other target is left for the unpacker to
        // create.
        fs::create_directories(tarDir);
        // Alternate which one goes first; flush earlier writes so neither pays for the other.
        for (int k = 0; k < 2; ++k) {
            ::sync();
            // Round 0 runs ours then tar, round 1 tar then ours, and so on.
            if ((r + k) % 2 == 0) {
                Sample s = runChild({self, "--unpack-child", archive, oursDir.string()});
                ours.push_back(s.seconds);
                oursRss = std::max(oursRss, s.maxRssKb);
            } else {
                Sample s = runChild({"tar", "-xf", tarball, "-C", tarDir.string()});
                tar.push_back(s.seconds);
                tarRss = std::max(tarRss, s.maxRssKb);
            }
        }
        std::printf("bench-pack: round %d ours=%.1fms tar=%.1fms\n", r + 1, ours.back() * 1e3,
                    tar.back() * 1e3);
        // Both trees go before the next round, so disk use doesn't grow with the number of rounds.
        fs::remove_all(oursDir);
        fs::remove_all(tarDir);
    }
    fs::remove_all(root);

    double oursMs = median(ours) * 1e3, tarMs = median(tar) * 1e3;
    double ratio = oursMs / tarMs;
    // The limit is twice the largest file: with a 4.9 MB file it is 9.8 MB. The factor of two is
    // already in it, so the ratio below is compared with 1.0 and not with RSS_GOAL.
    double oursMb = oursRss * 1024.0 / MB, limitMb = RSS_GOAL * largest / MB;
    double rssRatio = oursMb / limitMb;
    std::printf("bench-pack: peak RSS ours=%.1fMB tar=%.1fMB largest file=%.1fMB\n", oursMb,
                tarRss * 1024.0 / MB, largest / MB);
    std::printf("BENCH pack-unpack ours=%.1fms tar=%.1fms ratio=%.2f goal=<=%.1f %s\n", oursMs,
                tarMs, ratio, TIME_GOAL, verdict(ratio <= TIME_GOAL));
    std::printf("BENCH pack-unpack-peak-rss ours=%.1fMB twice-largest-file=%.1fMB ratio=%.2f "
                "goal=<=%.1f %s\n",
                oursMb, limitMb, rssRatio, 1.0, verdict(rssRatio <= 1.0));
    // A missed goal shows only in the printed verdict; the exit code stays 0.
    return 0;
}
