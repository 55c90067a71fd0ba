#pragma once
// Development runs (--scripts): starts the game once every component of the boot scene has
// started, in place of the boot check, which would record isAndroid64bit and end in
// GameApplication::StartGame.

#include "app/GameApplication.h"
#include "engine/Component.h"

namespace velmor::shell {

class ShellStarter : public engine::Component {
public:
    explicit ShellStarter(GameApplication &app) : _app(app) {}

protected:
    void start() override {
        // What the version check records when it starts.
        _app.isAndroid64bit = sizeof(void *) == 8;
        _app.StartGame();
    }

private:
    GameApplication &_app;
};

} // namespace velmor::shell
