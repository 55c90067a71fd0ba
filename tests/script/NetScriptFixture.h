/*
 * Lets a test write network scripts as Lua text and check the outcome from C++. SetUp binds the
 * tables, catches script errors and engine log lines in vectors, starts VelmorLoom and loads the
 * recorder script. A test then calls open in Lua, which creates a client whose three listeners
 * append to the calls table, and pumps frames until a condition holds. TearDown has to undo the
 * static state of the network classes, since it is shared by the tests of one process.
 */
#pragma once
// A bare Lua state with NetManager and LuaNetClient bound, the network pump of the application
// component, and a script-side recorder of every listener call.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bind/Bind.h"
#include "bind/LuaTestUtil.h"
#include "engine/Debug.h"
#include "net/client/NetManager.h"
#include "net/client/base/Logger.h"
#include "net/loom/KeltVest.h"
#include "net/loom/LuaNetClient.h"
#include "net/loom/VelmorLoom.h"
#include "support/Wait.h"

namespace velmor::script {
void bindNetManager(lua_State *L);
void bindLuaNetClient(lua_State *L);
} // namespace velmor::script

namespace velmor::loom::test {

// calls: one line per listener call, its arguments joined by spaces; the script's own table
// shows as "obj", the function given to Send as "cb".
inline const char *const RECORDER = R"lua(
calls = {}
owner = {}
cbRan = false
cb = function() cbRan = true end
local function text(v)
    if v == owner then return 'obj' end
    if v == cb then return 'cb' end
    return tostring(v)
end
function record(...)
    local parts = {}
    for i = 1, select('#', ...) do parts[#parts + 1] = text((select(i, ...))) end
    calls[#calls + 1] = table.concat(parts, ' ')
end
function open(address, protocol)
    net = velmor.loom.LuaNetClient.New(address, 'game', owner, protocol)
    net:SetNetConnectListener(function(...) record('status', ...) end)
    net:SetNetEventListener(function(...) record('event', ...) end)
    net:SetCallBackListener(function(...) record('response', ...) end)
    return net
end
)lua";

class NetScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        script::bindNetManager(state.get());
        script::bindLuaNetClient(state.get());
        state.core().setErrorReporter([this](const std::string &m) { scriptErrors.push_back(m); });
        engine::Debug::setOutput([this](engine::LogType type, const std::string &text) {
            engineLog.emplace_back(type, text);
        });
        // Comes after the log output is redirected, so anything logged during init ends up in
        // engineLog.
        VelmorLoom::init();
        client::NetManager::setDebug_print(false);
        state.doString(RECORDER);
    }
    void TearDown() override {
        VelmorLoom::destroy();
        client::NetManager::killAllConnection();
        KeltVest::Stop();
        KeltVest::provision({});
        client::Logger::setLoggerPrint(nullptr);
        // The output function captures this fixture, so it must be removed before the fixture is
        // destroyed.
        engine::Debug::setOutput(nullptr);
    }
    // Looks for an exact pair of type and whole text; part of a message does not match.
    bool logged(engine::LogType type, const std::string &text) const {
        return std::find(engineLog.begin(), engineLog.end(), std::make_pair(type, text)) !=
               engineLog.end();
    }

    void run(const std::string &source) { state.doString(source); }
    std::string runError(const std::string &source) { return bind::test::runError(state, source); }
    template <class T> T eval(const std::string &expression) {
        return bind::test::eval<T>(state, expression);
    }
    // For example, record('event', owner, nil) adds "event obj nil": select('#') counts nil
    // arguments too, so none is dropped from the line.
    std::vector<std::string> calls() { return eval<std::vector<std::string>>("calls"); }
    // Runs frames of the network pump until the script condition holds (five seconds at most).
    bool pumpUntil(const std::string &condition) {
        return pumpUntilTrue([&] { return eval<bool>(condition); });
    }
    // Takes a C++ condition, for waits that depend on more than script state. Each round drives
    // VelmorLoom::update, and without that no progress is made here.
    bool pumpUntilTrue(const std::function<bool()> &done) {
        return velmor::test::pumpUntil([] { VelmorLoom::update(); }, done, velmor::test::WAIT_LIMIT,
                                       std::chrono::milliseconds(2));
    }
    // Gets the C++ adapter behind a Lua expression. adapter("a") runs "__probe = a" and reads that
    // global, because doString is used here without a result. The stack is put back to its old
    // height, but __probe stays set, so Lua keeps the object referenced until the next call.
    std::shared_ptr<LuaNetClient> adapter(const std::string &expression) {
        lua_State *L = state.get();
        int top = lua_gettop(L);
        state.doString("__probe = " + expression);
        lua_getglobal(L, "__probe");
        auto out = bind::Traits<std::shared_ptr<LuaNetClient>>::get(L, -1);
        lua_settop(L, top);
        return out;
    }

    bind::LuaState state;
    std::vector<std::string> scriptErrors;
    std::vector<std::pair<engine::LogType, std::string>> engineLog;
};

} // namespace velmor::loom::test
