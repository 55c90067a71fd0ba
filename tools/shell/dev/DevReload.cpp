/*
 * Takes a save in the source tree to running code in steps spread over frames. onChange() builds
 * and starts one update for each pack whose digest changed, update() waits until all of them are
 * done and reads their indexes, and finish() reloads scripts and UI packages and tells the game. A
 * non-empty _updates marks a reload in progress; a save that comes meanwhile only sets
 * _changedAgain, and finish() starts over for it. _previous holds the build before the current
 * one, and comparing the two gives the lists of what to reload.
 */
#include "shell/dev/DevReload.h"

#include "bind/Bind.h"
#include "engine/Debug.h"
#include "lua/ZebLuaClient.h"
#include "res/ResourcesManager.h"
#include "ui/GComponent.h"
#include "ui/GGraph.h"
#include "ui/GRoot.h"
#include "ui/GTextField.h"
#include "ui/UIToolkit.h"
#include "update/Hotupdate.h"
#include "update/Version.h"

#include <cstdio>

namespace velmor::shell {

namespace {

// "demo/lua/game/rules.lua" -> "game.rules"; "demo/lua/Main.lua" -> "Main".
std::string moduleOf(const std::string &script) {
    // The 5 skips "/lua/" and the 4 below cuts ".lua", leaving "game/rules" before the slashes
    // turn into dots. The script must have "/lua/" in its path, which holds for the keys
    // DevSession records: it takes only .lua files under a pack's lua folder.
    std::string rest = script.substr(script.find("/lua/") + 5);
    rest.resize(rest.size() - 4);
    for (auto &c : rest)
        if (c == '/')
            c = '.';
    return rest;
}

// "demo/ui/Lobby.json" -> "base/demo/ui/Lobby", the path scripts add the package by.
std::string packageOf(const std::string &source) {
    // Cuts the 5 characters of ".json".
    return "base/" + source.substr(0, source.size() - 5);
}

// Lists new keys and keys whose value differs. Only `after` is walked, so a key that exists in
// `before` alone, such as a deleted script, is not listed.
template <class Map> std::vector<std::string> changedKeys(const Map &before, const Map &after) {
    std::vector<std::string> keys;
    for (const auto &[key, value] : after) {
        auto it = before.find(key);
        if (it == before.end() || it->second != value)
            keys.push_back(key);
    }
    return keys;
}

std::string joined(const std::vector<std::string> &items) {
    std::string text;
    for (const auto &item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? "-" : text;
}

// Calls the function pushed before its `args` arguments, protected with a traceback; the error
// text, or empty. Leaves the stack as it was before the function was pushed.
std::string protectedCall(lua_State *L, int args) {
    // The function's own index, where the traceback handler is slipped in below it. With 2
    // arguments and a top of 3 the function is at 1; afterwards the handler is at 1 and the
    // function at 2, and the final settop(0) removes whatever is left.
    int base = lua_gettop(L) - args;
    lua_pushcfunction(L, bind::StateCore::traceback);
    lua_insert(L, base);
    std::string error;
    // lua_tostring gives null for an error value that is neither a string nor a number, such as a
    // table; the fixed word keeps the result non-empty, which is how callers recognise a failure.
    if (lua_pcall(L, args, 0, base) != 0)
        error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error";
    lua_settop(L, base - 1);
    return error;
}

void report(const std::string &text) {
    std::printf("dev: %s\n", text.c_str());
    // Without the flush, lines written to a pipe would wait in the buffer.
    std::fflush(stdout);
}

} // namespace

DevReload::DevReload(DevSession &session, engine::MainThreadQueue &queue, ui::UIToolkit &ui)
    : _session(session), _queue(queue), _ui(ui) {}

void DevReload::start() {
    _watcher = std::make_unique<SourceWatcher>(
        _session.source(), _queue,
        [this](SourceWatcher::Clock::time_point saved) { onChange(saved); });
    report("watching " + _session.source() + " (content " + _session.current().version + ")");
}

void DevReload::onDestroy() {
    // The watcher's callback holds a plain `this`, so the watching must end with the component.
    _watcher.reset();
}

void DevReload::onChange(SourceWatcher::Clock::time_point saved) {
    if (isDestroyed())
        return;
    // Updates are still being brought in, and _previous and _saved belong to them, so neither may
    // be overwritten yet.
    if (!_updates.empty()) {
        // One build at a time: the next one starts when this one is in.
        _changedAgain = true;
        return;
    }
    _saved = saved;
    // A copy, made first because rebuild() replaces the session's current build. When the build
    // throws, the session keeps its old one, so the next save is again compared with the last good
    // version.
    _previous = _session.current();
    try {
        _session.rebuild();
    } catch (const std::exception &e) {
        report("build failed: " + std::string(e.what()) + "; the game keeps content " +
               _previous.version);
        showBuildError(e.what());
        engine::Debug::LogError(std::string("dev: ") + e.what());
        return;
    }
    _built = SourceWatcher::Clock::now();
    const auto &built = _session.current();
    // Only packs whose digest changed are updated; a file saved again with the same content
    // usually leaves this list empty.
    for (const auto &pack : changedKeys(_previous.packDigests, built.packDigests)) {
        const std::string base = "base/" + pack;
        auto hot = std::make_shared<Hotupdate>(base + "/", Version::DEFUALT(),
                                               std::make_shared<Version>(built.version));
        hot->AssetName = base;
        hot->setExpectedDigest(built.packDigests.at(pack));
        // The callback outlives this turn of the loop, so it holds its own copy of `base`.
        hot->SetTipCallback([base](const std::string &text, Hotupdate::Action) {
            report("update of " + base + " failed: " + text);
        });
        hot->LoadAsset();
        _updates.push_back(std::move(hot));
    }
    // With no pack to fetch, update() would return early on every frame and never reach finish(),
    // so the reload ends here: the banner goes and the line is printed.
    if (_updates.empty())
        finish();
}

void DevReload::update() {
    if (_updates.empty())
        return;
    // One unfinished update holds back all of them, so scripts from different packs are reloaded
    // together and not against a half-updated set.
    for (const auto &hot : _updates)
        if (!hot->Done)
            return;
    // All indexes are read before finish() reloads anything, as a module of one pack may require
    // one from another. An index that fails is reported and the rest still go on.
    for (const auto &hot : _updates) {
        try {
            ResourcesManager::ReadAssetConfig(hot->AssetName);
        } catch (const std::exception &e) {
            report("index of " + hot->AssetName + ": " + e.what());
        }
    }
    // Must be empty before finish(), which may call onChange() for a waiting save; onChange()
    // would take leftover entries for a running reload and only set the flag again.
    _updates.clear();
    finish();
}

void DevReload::showBuildError(const std::string &error) {
    // Removes the banner of an earlier failed build, so that repeated failures do not stack up.
    clearBuildError();
    ui::GRoot &root = _ui.root();
    auto banner = ui::GComponent::create();
    banner->setName(ERROR_BANNER_NAME);
    banner->setSize(root.width(), ERROR_BANNER_HEIGHT);
    auto background = ui::GGraph::create();
    background->setSize(root.width(), ERROR_BANNER_HEIGHT);
    background->setFill(ERROR_BACKGROUND);
    banner->addChild(background);
    auto text = ui::GTextField::create();
    text->setPosition(8, 4);
    text->setSize(root.width() - 16, ERROR_BANNER_HEIGHT - 8);
    text->setColor(0xFFFFFFFF);
    text->setText("Build failed, the game keeps the last good version:\n" + error);
    banner->addChild(text);
    root.addTopmost(banner);
    // Kept as a weak pointer: the UI tree owns the banner, and clearBuildError() does nothing if
    // it has already gone.
    _errorBanner = banner;
}

void DevReload::clearBuildError() {
    if (auto banner = _errorBanner.lock())
        banner->dispose();
    _errorBanner.reset();
}

void DevReload::finish() {
    clearBuildError();
    const auto &built = _session.current();
    std::vector<std::string> modules;
    bool mainChanged = false;
    // Main.lua is kept apart from the modules because it is run again as a file instead of being
    // reloaded through require.
    for (const auto &script : changedKeys(_previous.scripts, built.scripts)) {
        std::string name = moduleOf(script);
        if (name == "Main")
            mainChanged = true;
        else
            modules.push_back(name);
    }
    // Scripts come before packages, and both before OnDevReload, so the game's hook already runs
    // with the new code and UI.
    reloadScripts(modules, mainChanged);
    auto packages = reloadPackages(changedKeys(_previous.uiSources, built.uiSources));
    if (ZebLuaClient *host = ZebLuaClient::Current(); host && host->hasState()) {
        lua_State *L = host->luaState().get();
        lua_getglobal(L, "OnDevReload");
        if (lua_isfunction(L, -1)) {
            // Pushes two tables above the function, modules first, in the order of the hook's
            // parameters. Lua lists count from 1, hence i + 1.
            for (const auto *list : {&modules, &packages}) {
                lua_newtable(L);
                for (size_t i = 0; i < list->size(); ++i) {
                    lua_pushstring(L, (*list)[i].c_str());
                    lua_rawseti(L, -2, static_cast<int>(i + 1));
                }
            }
            if (std::string error = protectedCall(L, 2); !error.empty())
                report("OnDevReload: " + error);
        } else {
            // Removes the value that was not a function; in the other branch protectedCall() has
            // already cleared the function and its arguments.
            lua_pop(L, 1);
        }
    }
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(SourceWatcher::Clock::now() - _saved)
            .count();
    // Both times count from the save: built after 120 ms and finished after 300 ms prints "300 ms
    // (build 120 ms)", so the first includes the second.
    auto buildMs = std::chrono::duration_cast<std::chrono::milliseconds>(_built - _saved).count();
    report("reloaded " + built.version + " in " + std::to_string(ms) + " ms (build " +
           std::to_string(buildMs) + " ms; scripts: " +
           joined(mainChanged ? [&] {
               auto all = modules;
               all.insert(all.begin(), "Main.lua");
               return all;
           }()
                              : modules) +
           "; ui: " + joined(packages) + ")");
    if (_changedAgain) {
        // Cleared before the call, because onChange() can come straight back into finish() when no
        // pack changed, and a flag still set would repeat this without end. The new reload's time
        // counts from now, not from the save that had to wait.
        _changedAgain = false;
        onChange(SourceWatcher::Clock::now());
    }
}

void DevReload::reloadScripts(const std::vector<std::string> &modules, bool mainChanged) {
    ZebLuaClient *host = ZebLuaClient::Current();
    if (!host || !host->hasState())
        return;
    lua_State *L = host->luaState().get();
    for (const auto &name : modules) {
        // The module's last good value, put back when the new file does not load.
        lua_getglobal(L, "package");
        lua_getfield(L, -1, "loaded");
        lua_getfield(L, -1, name.c_str());
        const bool wasLoaded = !lua_isnil(L, -1);
        // luaL_ref pops the value, leaving `package` and `loaded` for the pop below. A nil gets
        // the fixed reference LUA_REFNIL, which luaL_unref ignores.
        int previous = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_pop(L, 2);
        host->Reload(name);
        // A module the game has not loaded yet is not run here; its new code runs when a script
        // first requires it.
        if (wasLoaded) {
            lua_getglobal(L, "require");
            lua_pushstring(L, name.c_str());
            if (std::string error = protectedCall(L, 1); !error.empty()) {
                report("reload of " + name + " failed, its last good version stays: " + error);
                lua_getglobal(L, "package");
                lua_getfield(L, -1, "loaded");
                // Puts the old value back into package.loaded, so later require calls return it
                // and do not try the broken file again.
                lua_rawgeti(L, LUA_REGISTRYINDEX, previous);
                lua_setfield(L, -2, name.c_str());
                lua_pop(L, 2);
            }
        }
        luaL_unref(L, LUA_REGISTRYINDEX, previous);
    }
    // Runs after the modules, so that require calls at the top of Main.lua find their new
    // versions.
    if (mainChanged) {
        try {
            host->luaState().doFile("Main.lua");
        } catch (const std::exception &e) {
            report(std::string("Main.lua did not run again: ") + e.what());
        }
    }
}

std::vector<std::string> DevReload::reloadPackages(const std::vector<std::string> &sources) {
    std::vector<std::string> reloaded;
    auto &packages = _ui.packages();
    for (const auto &source : sources) {
        const std::string id = packageOf(source);
        // A package the game has not added is left alone and does not appear in the list given to
        // OnDevReload.
        if (!packages.getById(id))
            continue;
        packages.removePackage(id);
        // Only packages that were added again count as reloaded; a failed one stays removed.
        if (packages.addPackage(id))
            reloaded.push_back(id);
        else
            report("UI package " + id + " did not load again");
    }
    return reloaded;
}

} // namespace velmor::shell
