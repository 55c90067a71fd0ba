#pragma once
// Starts the game once every component of the boot scene has started. It stands where the boot
// check's end would call GameApplication::StartGame; with --scripts the boot check is skipped for
// good, and until the boot check is part of the shell the game starts directly as well.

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
