#pragma once
// A bare Lua state with the media tables bound ("Voice", "TakeScreenShot", "QRCodePicture",
// "Game.Utils" and what they need), a frame loop with the real downloader behind them, and a
// voice server on loopback, for the binding tests of the media classes.
#include "bind/LuaTestUtil.h"
#include "devserver/VoiceServer.h"
#include "social/MediaHarness.h"

#include "bind/Bind.h"
#include "social/Voice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::script {
void bindEngine(lua_State *L);
void bindVoice(lua_State *L);
void bindTakeScreenShot(lua_State *L);
void bindQRCodePicture(lua_State *L);
void bindResourcesManager(lua_State *L);
void bindUtils(lua_State *L);
} // namespace velmor::script

namespace velmor::test {

class MediaScriptFixture : public ::testing::Test {
protected:
    MediaScriptFixture() {
        lua_State *L = lua.get();
        script::bindEngine(L);
        script::bindVoice(L);
        script::bindTakeScreenShot(L);
        script::bindQRCodePicture(L);
        script::bindResourcesManager(L);
        script::bindUtils(L);
        lua.core().setErrorReporter(
            [this](const std::string &text) { scriptErrors.push_back(text); });
    }
    ~MediaScriptFixture() override { Voice::CrealRecord(); }

    // Before the harness: its downloader closes the kept-alive connections before the server stops.
    devserver::VoiceServer server;
    test::MediaHarness harness;
    bind::LuaState lua;
    std::vector<std::string> scriptErrors;
};

} // namespace velmor::test
