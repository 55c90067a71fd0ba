// The content author's loop: save-to-reloaded of `velmor-shell --dev` on a 2,000-file tree, for
// a one-file change in a small pack and in a pack of 500 files (a module and an asset), against
// the restart an author would otherwise wait for (a fresh `velmor-shell --dev` of the same tree,
// from the start to the game's Main). Times are wall-clock medians, from the rename that saves
// the file to the shell's "dev: reloaded" line; the edits of the cases take turns. Before each
// save everything is written to the disk (sync), as it is when an author saves again after
// some seconds: a file system then treats a rewrite of a file differently from one of a file
// it has not written out yet. Each case is timed twice a round: on a quiet disk, and with the
// disk kept busy by a writer beside the game (as a build running beside it does).
//
//   bench-dev [--rounds N] [--dir PARENT] [--bin FOLDER]
// --bin names the folder of velmor-shell and velmor-devserver (default: this program's).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int BIG_MODULES = 250;
constexpr int BIG_ASSETS = 250; // with the modules, the 500-file pack
constexpr int ART_PACKS = 3;
constexpr int ART_FILES = 499; // the rest of the 2,000 files
constexpr size_t ASSET_BYTES = 20000;
constexpr int MODULE_FUNCTIONS = 60;
constexpr int DEFAULT_ROUNDS = 7;
constexpr int RESTARTS = 3;
constexpr double GOAL_MS = 300;
constexpr double LINE_SECONDS = 60;
constexpr size_t LOAD_CHUNK = 4 << 20;
constexpr off_t LOAD_FILE_BYTES = 128 << 20;

void writeFile(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Written beside and renamed over, as editors save.
void save(const fs::path &path, const std::string &bytes) {
    fs::path temporary = path;
    temporary += ".tmp-save";
    writeFile(temporary, bytes);
    fs::rename(temporary, path);
}

std::string randomBytes(std::mt19937 &random, size_t size) {
    std::string bytes(size, '\0');
    for (auto &b : bytes)
        b = static_cast<char>(random() & 0xFF);
    return bytes;
}

std::string module(int number, const std::string &mark) {
    std::string text = "local M = {}\n";
    for (int f = 0; f < MODULE_FUNCTIONS; ++f)
        text += "function M.f" + std::to_string(f) + "(x) return x + " + std::to_string(number) +
                " end\n";
    return text + "-- " + mark + "\nreturn M\n";
}

std::string bigModule(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "m%03d", number);
    return name;
}

// The game pack (a few files, as the getting-started game), a 500-file pack whose modules the
// game requires, and three packs of pictures.
void makeTree(const fs::path &tree) {
    std::mt19937 random(7);
    std::string main = "local talk = require('game.talk')\n"
                       "for i = 0, " +
                       std::to_string(BIG_MODULES - 1) +
                       " do require(string.format('big.m%03d', i)) end\n"
                       "function Main() print('main: ' .. talk.line()) end\n"
                       "function OnApplicationPause() end\n"
                       "function OnApplicationActive() end\n"
                       "function OnApplicationQuit() end\n";
    writeFile(tree / "game/lua/Main.lua", main);
    writeFile(tree / "game/lua/game/talk.lua", "return {line = function() return 'one' end}\n");
    writeFile(tree / "game/ui/Hall.json",
              R"({"name": "Hall", "components": [{"name": "Main", "width": 320, "height": 200,
                  "children": []}]})");
    for (int i = 0; i < BIG_MODULES; ++i)
        writeFile(tree / "big/lua/big" / (bigModule(i) + ".lua"), module(i, "start"));
    for (int i = 0; i < BIG_ASSETS; ++i)
        writeFile(tree / "big/assets" / ("a" + std::to_string(i) + ".bin"),
                  randomBytes(random, ASSET_BYTES));
    for (int p = 0; p < ART_PACKS; ++p)
        for (int i = 0; i < ART_FILES; ++i)
            writeFile(tree / ("art" + std::to_string(p)) / "pictures" /
                          ("p" + std::to_string(i) + ".bin"),
                      randomBytes(random, ASSET_BYTES));
}

// velmor-shell --dev with its standard output on a pipe, read line by line.
class DevShell {
public:
    DevShell(const std::string &bin, const fs::path &tree) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        std::string program = bin + "/velmor-shell";
        std::vector<std::string> args = {program,     "--dev", tree.string(), "--fast",
                                         "--seconds", "3600",  "--log-level", "none"};
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        _out = fds[0];
    }
    ~DevShell() {
        if (_pid > 0) {
            ::kill(_pid, SIGTERM);
            ::waitpid(_pid, nullptr, 0);
        }
        ::close(_out);
    }
    DevShell(const DevShell &) = delete;
    DevShell &operator=(const DevShell &) = delete;

    // The next line that starts with `prefix`, or nothing when the output ends or time runs out.
    std::optional<std::string> waitFor(const std::string &prefix) {
        auto end = Clock::now() + std::chrono::duration<double>(LINE_SECONDS);
        for (;;) {
            size_t nl;
            while ((nl = _buffer.find('\n')) != std::string::npos) {
                std::string line = _buffer.substr(0, nl);
                _buffer.erase(0, nl + 1);
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd p{_out, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                return std::nullopt;
            char chunk[4096];
            ssize_t n = ::read(_out, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            _buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    bool running() const { return _pid > 0; }

private:
    pid_t _pid = -1;
    int _out = -1;
    std::string _buffer;
};

// Keeps the disk busy while it lives: writes a file in chunks and flushes each to the disk. The
// constructor returns once the first chunk is on the disk.
class DiskLoad {
public:
    explicit DiskLoad(const fs::path &file) {
        _fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (_fd < 0)
            return;
        _thread = std::thread([this] { run(); });
        std::unique_lock lock(_mutex);
        _started.wait(lock, [this] { return _flushed; });
    }
    ~DiskLoad() {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        if (_fd >= 0)
            ::close(_fd);
    }
    DiskLoad(const DiskLoad &) = delete;
    DiskLoad &operator=(const DiskLoad &) = delete;

private:
    void run() {
        std::string chunk(LOAD_CHUNK, 'x');
        off_t offset = 0;
        while (!_stop) {
            if (::pwrite(_fd, chunk.data(), chunk.size(), offset) < 0 || ::fdatasync(_fd) != 0)
                break;
            offset = (offset + static_cast<off_t>(chunk.size())) % LOAD_FILE_BYTES;
            std::lock_guard lock(_mutex);
            if (!_flushed) {
                _flushed = true;
                _started.notify_all();
            }
        }
        std::lock_guard lock(_mutex);
        _flushed = true;
        _started.notify_all();
    }

    int _fd = -1;
    std::atomic<bool> _stop{false};
    std::mutex _mutex;
    std::condition_variable _started;
    bool _flushed = false;
    std::thread _thread;
};

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Case {
    const char *name;
    fs::path file;
    // The file's text for the given round.
    std::string (*text)(int round);
};

struct Times {
    std::vector<double> wallMs, shellMs;
};
constexpr const char *DISKS[] = {"", ".busy-disk"};

std::string programFolder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

} // namespace

int main(int argc, char **argv) {
    int rounds = DEFAULT_ROUNDS;
    fs::path parent = fs::temp_directory_path();
    std::string bin = programFolder();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--dir" && i + 1 < argc)
            parent = argv[++i];
        else if (arg == "--bin" && i + 1 < argc)
            bin = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench-dev [--rounds N] [--dir PARENT] [--bin FOLDER]\n");
            return 2;
        }
    }
    std::string pattern = (parent / "velmor-bench-dev-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("bench-dev: mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    const fs::path tree = work / "mygame";
    makeTree(tree);
    size_t files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(tree))
        files += entry.is_regular_file();
    std::printf("dev: tree of %zu files, %d rounds\n", files, rounds);

    // The peer: what a restart costs, from the start to the game's Main.
    std::vector<double> restartMs;
    for (int r = 0; r < RESTARTS; ++r) {
        auto start = Clock::now();
        DevShell shell(bin, tree);
        if (!shell.running() || !shell.waitFor("main: ")) {
            std::fprintf(stderr, "bench-dev: the shell did not start (%s)\n", bin.c_str());
            fs::remove_all(work);
            return 1;
        }
        restartMs.push_back(msSince(start));
    }

    std::vector<Case> cases = {
        {"small-pack", tree / "game/lua/game/talk.lua",
         [](int round) {
             return "return {line = function() return 'round " + std::to_string(round) + "' end}\n";
         }},
        {"500-file-pack", tree / "big/lua/big" / (bigModule(7) + ".lua"),
         [](int round) { return module(7, "round " + std::to_string(round)); }},
        {"500-file-pack-asset", tree / "big/assets/a7.bin",
         [](int round) {
             std::mt19937 random(static_cast<unsigned>(1000 + round));
             return randomBytes(random, ASSET_BYTES);
         }},
    };
    std::vector<Times> times(cases.size() * 2);
    int status = 0;
    {
        DevShell shell(bin, tree);
        if (!shell.waitFor("main: ")) {
            std::fprintf(stderr, "bench-dev: the shell did not start\n");
            status = 1;
        }
        for (int round = 0; round < rounds && status == 0; ++round) {
            for (size_t k = 0; k < times.size() && status == 0; ++k) {
                const Case &c = cases[k / 2];
                const bool busy = k % 2 == 1;
                ::sync();
                std::optional<DiskLoad> load;
                if (busy)
                    load.emplace(work / "disk-load");
                auto start = Clock::now();
                save(c.file, c.text(2 * round + (busy ? 1 : 0)));
                auto line = shell.waitFor("dev: reloaded ");
                if (!line) {
                    std::fprintf(stderr, "bench-dev: %s: no reload\n", c.name);
                    status = 1;
                    break;
                }
                times[k].wallMs.push_back(msSince(start));
                // "dev: reloaded V in N ms (...)": the shell's own count from the first event.
                size_t in = line->find(" in ");
                times[k].shellMs.push_back(
                    in == std::string::npos ? 0 : std::atof(line->c_str() + in + 4));
            }
        }
    }
    fs::remove_all(work);
    if (status != 0)
        return status;

    const double restart = median(restartMs);
    std::printf("dev: restart to Main %.0f ms (median of %d)\n", restart, RESTARTS);
    for (size_t k = 0; k < times.size(); ++k) {
        std::printf("dev: %s%s: save-to-reloaded %.0f ms median (shell's own count %.0f ms); runs:",
                    cases[k / 2].name, DISKS[k % 2], median(times[k].wallMs),
                    median(times[k].shellMs));
        for (double ms : times[k].wallMs)
            std::printf(" %.0f", ms);
        std::printf("\n");
    }
    // The goal, a time, as a multiple of this machine's restart.
    for (size_t k = 0; k < times.size(); ++k) {
        double ours = median(times[k].wallMs);
        std::printf("BENCH dev-save-to-reloaded.%s%s ours=%.0fms restart=%.0fms ratio=%.3f "
                    "goal=<=%.3f %s\n",
                    cases[k / 2].name, DISKS[k % 2], ours, restart, ours / restart,
                    GOAL_MS / restart, ours <= GOAL_MS ? "MET" : "MISSED");
    }
    return 0;
}
