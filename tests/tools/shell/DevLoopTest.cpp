// velmor-shell --dev on a small content tree: the running game takes a changed module and a
// changed UI package without a restart, a save that does not build leaves it on the last good
// version, and the dev server refuses nothing it was given.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

// The shell with its standard output on a pipe, read line by line.
class ShellProcess {
public:
    explicit ShellProcess(const std::vector<std::string> &args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            _pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        _out = fds[0];
    }
    ~ShellProcess() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
        ::close(_out);
    }

    // Reads until a line starts with `prefix`; that line, or nothing when the output ends or
    // `seconds` pass first.
    std::optional<std::string> waitFor(const std::string &prefix, double seconds = 20) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            size_t nl;
            while ((nl = _buffer.find('\n')) != std::string::npos) {
                std::string line = _buffer.substr(0, nl);
                _buffer.erase(0, nl + 1);
                output += line + "\n";
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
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

    pid_t pid() const { return _pid; }
    int wait() {
        int status = 0;
        ::waitpid(_pid, &status, 0);
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int terminate() {
        ::kill(_pid, SIGTERM);
        int status = 0;
        ::waitpid(_pid, &status, 0);
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string output;

private:
    pid_t _pid = -1;
    int _out = -1;
    std::string _buffer;
};

const char *MAIN = R"(local talk = require('game.talk')
function Main()
    print('main: ' .. talk.line())
    UI.Package.AddPackage('base/game/ui/Hall')
    print('ui: ' .. UI.Package.CreateObjectFromURL('ui://Hall/Main'):GetChild('title').text)
    -- The banner a save that does not build leaves over the game.
    local banner = false
    Engine.Frame.Add(function()
        local shown = UI.Root.Get():GetChild('DevBuildError') ~= nil
        if shown ~= banner then
            banner = shown
            print('banner: ' .. tostring(shown))
        end
    end)
end
function OnDevReload(modules, packages)
    talk = require('game.talk')
    print('reloaded: ' .. talk.line() .. ' [' .. table.concat(modules, ',') .. '|' ..
          table.concat(packages, ',') .. ']')
    if #packages > 0 then
        print('ui: ' .. UI.Package.CreateObjectFromURL('ui://Hall/Main'):GetChild('title').text)
    end
end
function OnApplicationPause() end
function OnApplicationActive() end
function OnApplicationQuit() print('quit') end
)";

std::string talk(const std::string &word) {
    return "return {line = function() return '" + word + "' end}\n";
}

std::string hall(const std::string &title) {
    return R"({"name": "Hall", "components": [{"name": "Main", "width": 320, "height": 200,
        "children": [{"kind": "text", "name": "title", "x": 4, "y": 8, "width": 100,
        "height": 20, "text": ")" +
           title + R"("}]}]})";
}

class DevLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmor-dev-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        write("game/lua/Main.lua", MAIN);
        write("game/lua/game/talk.lua", talk("one"));
        write("game/ui/Hall.json", hall("Hello"));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Written beside and renamed over, as editors save.
    void write(const std::string &relative, const std::string &text) {
        fs::path path = dir / relative;
        fs::create_directories(path.parent_path());
        fs::path temporary = path;
        temporary += ".tmp-save";
        std::ofstream(temporary, std::ios::binary) << text;
        fs::rename(temporary, path);
    }
    ShellProcess start() {
        return ShellProcess({std::string(VELMOR_BIN_DIR) + "/velmor-shell", "--dev", dir.string(),
                             "--fast", "--seconds", "120", "--log-level", "none"});
    }

    fs::path dir;
};

TEST_F(DevLoopTest, AnEditedModuleAndUiPackageReachTheRunningGameWithoutARestart) {
    ShellProcess shell = start();
    ASSERT_GT(shell.pid(), 0);
    ASSERT_TRUE(shell.waitFor("dev: watching ")) << shell.output;
    ASSERT_TRUE(shell.waitFor("main: one")) << shell.output;
    ASSERT_EQ(shell.waitFor("ui: "), "ui: Hello") << shell.output;

    struct Step {
        const char *name;
        const char *file;
        std::string text;
        std::vector<std::string> lines;
    };
    const Step steps[] = {
        {"a module",
         "game/lua/game/talk.lua",
         talk("two"),
         {"reloaded: two [game.talk|]", "dev: reloaded 1.0.1 in "}},
        {"a UI package",
         "game/ui/Hall.json",
         hall("Welcome"),
         {"reloaded: two [|base/game/ui/Hall]", "ui: Welcome", "dev: reloaded 1.0.2 in "}},
        {"a syntax error",
         "game/lua/game/talk.lua",
         "return {line = function( end}\n",
         {"dev: build failed: game/lua/game/talk.lua:1: ", "banner: true"}},
        {"the fix after it",
         "game/lua/game/talk.lua",
         talk("three"),
         {"reloaded: three [game.talk|]", "dev: reloaded 1.0.3 in ", "banner: false"}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        write(step.file, step.text);
        for (const auto &line : step.lines) {
            auto got = shell.waitFor(line.substr(0, line.size() - (line.back() == ' ' ? 1 : 0)));
            ASSERT_TRUE(got) << line << "\n" << shell.output;
        }
    }
    // One process all along: Main ran once, and the game never quit in between.
    EXPECT_EQ(shell.output.find("quit"), std::string::npos) << shell.output;
    EXPECT_EQ(shell.output.find("main: "), shell.output.rfind("main: ")) << shell.output;
    const fs::path work = fs::temp_directory_path() / ("velmor-dev-" + std::to_string(shell.pid()));
    EXPECT_TRUE(fs::exists(work));
    EXPECT_EQ(shell.terminate(), 0);
    EXPECT_FALSE(fs::exists(work)) << "the work folder outlived the shell";
}

TEST_F(DevLoopTest, ASourceThatDoesNotBuildStopsTheStartWithItsReason) {
    write("game/lua/Main.lua", "function Main(\n");
    const std::string err = (dir / "err").string();
    std::string command = std::string(VELMOR_BIN_DIR) + "/velmor-shell --dev " +
                          (dir / "").string() + " --fast --seconds 10 >/dev/null 2>" + err;
    int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
    std::ifstream in(err);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("velmor-shell: --dev: game/lua/Main.lua:2: ", 0), 0u) << text;
    // A run that did not start leaves no work folder behind.
    ShellProcess shell = start();
    ASSERT_GT(shell.pid(), 0);
    const fs::path work = fs::temp_directory_path() / ("velmor-dev-" + std::to_string(shell.pid()));
    EXPECT_EQ(shell.wait(), 1);
    EXPECT_FALSE(fs::exists(work));
}

} // namespace
