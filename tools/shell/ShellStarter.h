#pragma once
// Development runs (--scripts): starts the game once every component of the boot scene has
// started, in place of the boot check, which would record isAndroid64bit and end in
// GameApplication::StartGame.
//
// A development run has nothing to fall back on when the scripts do not start (Main.lua does
// not load or run, or Main() raises): the error is logged with its traceback by the engine, the
// starter keeps it and quits, and the shell exits with status 1 instead of idling to its end.

#include "app/GameApplication.h"
#include "engine/Component.h"
#include "engine/FrameLoop.h"
#include "lua/ZebLuaClient.h"

#include <string>

namespace velmor::shell {

class ShellStarter : public engine::Component {
public:
    // `failure` receives the error that stopped the scripts' start; it outlives the scene.
    ShellStarter(GameApplication &app, std::string &failure) : _app(app), _failure(failure) {}

protected:
    void start() override {
        // What the version check records when it starts.
        _app.isAndroid64bit = sizeof(void *) == 8;
        _app.StartGame();
        if (ZebLuaClient *host = ZebLuaClient::Current(); host && !host->startError().empty()) {
            _failure = host->startError();
            engine::Application::Quit();
        }
    }

private:
    GameApplication &_app;
    std::string &_failure;
};

} // namespace velmor::shell
