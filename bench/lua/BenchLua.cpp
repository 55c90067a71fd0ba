// bench-lua: the binding layer's call costs against the same calls made through the raw Lua C
// API, and the boot of velmor-shell --scripts (empty Main.lua) against `luajit -e ''`.
// Each figure is the best of several rounds, ours and the peer measured in the same run.
#include "bind/Bind.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace velmor;
namespace fs = std::filesystem;

namespace {

constexpr int CALLS = 2'000'000;
constexpr int ROUNDS = 9;
constexpr int BOOTS = 15;
constexpr double CALL_GOAL = 1.5;
// No figure is fixed for the boot; it includes two atomic saves of the stored levels (each with
// fsync) that every start makes, so the goal allows for them.
constexpr double BOOT_GOAL = 15.0;

struct Counter {
    double total = 0;
    void Add(double v) { total += v; }
};

// The raw peer: a userdata whose metatable's __index is a table of plain C functions.
int rawAdd(lua_State *L) {
    auto *c = *static_cast<Counter **>(luaL_checkudata(L, 1, "RawCounter"));
    c->Add(luaL_checknumber(L, 2));
    return 0;
}

void bindRaw(lua_State *L, Counter *counter) {
    *static_cast<Counter **>(lua_newuserdata(L, sizeof(Counter *))) = counter;
    luaL_newmetatable(L, "RawCounter");
    lua_newtable(L);
    lua_pushcfunction(L, rawAdd);
    lua_setfield(L, -2, "Add");
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "raw");
}

double once(const std::function<void()> &work) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    return d.count();
}

// Best of ROUNDS for each, the two taking turns so that a slow stretch of the machine hits both.
std::pair<double, double> compare(const std::function<void()> &ours,
                                  const std::function<void()> &theirs) {
    double a = 1e300, b = 1e300;
    for (int i = 0; i < ROUNDS; ++i) {
        a = std::min(a, once(ours));
        b = std::min(b, once(theirs));
    }
    return {a, b};
}

void report(const char *name, double ours, const char *peer, double theirs, const char *unit,
            double goal) {
    double ratio = ours / theirs;
    std::printf("BENCH %s ours=%.1f%s %s=%.1f%s ratio=%.2f goal=<=%.1f %s\n", name, ours, unit,
                peer, theirs, unit, ratio, goal, ratio <= goal ? "MET" : "MISSED");
}

void run(lua_State *L, const std::string &source) {
    if (luaL_dostring(L, source.c_str()) != 0) {
        std::fprintf(stderr, "bench-lua: %s\n", lua_tostring(L, -1));
        std::exit(1);
    }
}

void memberCalls() {
    bind::LuaState state;
    lua_State *L = state.get();
    Counter ours, theirs;
    bind::Class<Counter>(L, "", "Counter").method("Add", &Counter::Add);
    bind::pushBorrowed(L, &ours);
    lua_setglobal(L, "obj");
    bindRaw(L, &theirs);
    std::string loop = "for i = 1, " + std::to_string(CALLS) + " do %s:Add(1) end";
    char oursLoop[128], rawLoop[128];
    std::snprintf(oursLoop, sizeof oursLoop, loop.c_str(), "obj");
    std::snprintf(rawLoop, sizeof rawLoop, loop.c_str(), "raw");
    auto [a, b] = compare([&] { run(L, oursLoop); }, [&] { run(L, rawLoop); });
    report("lua.script_to_cpp_call", a / CALLS * 1e9, "raw", b / CALLS * 1e9, "ns", CALL_GOAL);
}

void callbacks() {
    bind::LuaState state;
    lua_State *L = state.get();
    run(L, "n = 0; function tick(v) n = n + v end");
    bind::LuaFunction tick = state.getFunction("tick");
    lua_getglobal(L, "tick");
    int rawRef = luaL_ref(L, LUA_REGISTRYINDEX);
    auto [a, b] = compare(
        [&] {
            for (int i = 0; i < CALLS; ++i)
                tick.call(1);
        },
        [&] {
            for (int i = 0; i < CALLS; ++i) {
                lua_rawgeti(L, LUA_REGISTRYINDEX, rawRef);
                lua_pushnumber(L, 1);
                if (lua_pcall(L, 1, 0, 0) != 0)
                    std::exit(1);
            }
        });
    report("lua.cpp_to_script_callback", a / CALLS * 1e9, "raw", b / CALLS * 1e9, "ns", CALL_GOAL);
}

// One run of the program, in seconds; -1 when it could not run or failed.
double spawnOnce(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? d.count() : -1;
}

void boot() {
    fs::path dir = fs::temp_directory_path() / ("velmor-bench-lua-" + std::to_string(getpid()));
    fs::create_directories(dir / "scripts");
    std::ofstream(dir / "scripts/Main.lua") << "function Main() Engine.Application.Quit() end\n";
    std::vector<std::string> shell = {std::string(VELMOR_BIN_DIR) + "/velmor-shell",
                                      "--persistent",
                                      (dir / "data").string(),
                                      "--scripts",
                                      (dir / "scripts").string(),
                                      "--fast",
                                      "--log-level",
                                      "none"};
    double ours = 1e300, theirs = 1e300;
    for (int i = 0; i < BOOTS; ++i) {
        double a = spawnOnce(shell), b = spawnOnce({"luajit", "-e", ""});
        if (a < 0 || b < 0) {
            ours = theirs = -1;
            break;
        }
        ours = std::min(ours, a);
        theirs = std::min(theirs, b);
    }
    fs::remove_all(dir);
    if (ours < 0 || theirs < 0) {
        std::fprintf(stderr, "bench-lua: could not run velmor-shell or luajit\n");
        return;
    }
    report("lua.shell_boot_to_main", ours * 1e3, "luajit", theirs * 1e3, "ms", BOOT_GOAL);
}

} // namespace

int main() {
    memberCalls();
    callbacks();
    boot();
    return 0;
}
