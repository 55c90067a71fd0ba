#pragma once
// Development runs (--scripts): starts the game once every component of the boot scene has
// started, in place of the boot check, which would record isAndroid64bit and end in
// GameApplication::StartGame.
//
// A development run has nothing to fall back on when the scripts do not start (Main.lua does
// not load or run, or Main() raises): the error is logged with its traceback by the engine, the
// starter keeps it, and the shell exits with status 1 instead of idling to its end. Headless it
// quits at once; in a window it shows an error screen with the message and traceback until the
// window is closed.

#include "app/GameApplication.h"
#include "engine/Component.h"
#include "engine/FrameLoop.h"
#include "lua/ZebLuaClient.h"
#include "ui/GComponent.h"
#include "ui/GGraph.h"
#include "ui/GRoot.h"
#include "ui/GTextField.h"

#include <string>

namespace velmor::shell {

class ShellStarter : public engine::Component {
public:
    static constexpr const char *ERROR_SCREEN_NAME = "ScriptError";
    static constexpr ui::Color ERROR_BACKGROUND = 0xFF5A1414;

    // `failure` receives the error that stopped the scripts' start; it outlives the scene.
    // With `root` (a window shows it) the error stays on screen instead of quitting.
    ShellStarter(GameApplication &app, std::string &failure, ui::GRoot *root = nullptr)
        : _app(app), _failure(failure), _root(root) {}

protected:
    void start() override {
        // What the version check records when it starts.
        _app.isAndroid64bit = sizeof(void *) == 8;
        _app.StartGame();
        if (ZebLuaClient *host = ZebLuaClient::Current(); host && !host->startError().empty()) {
            _failure = host->startError();
            if (_root)
                showError();
            else
                engine::Application::Quit();
        }
    }

private:
    void showError() {
        auto screen = ui::GComponent::create();
        screen->setName(ERROR_SCREEN_NAME);
        screen->setSize(_root->width(), _root->height());
        auto background = ui::GGraph::create();
        background->setSize(_root->width(), _root->height());
        background->setFill(ERROR_BACKGROUND);
        screen->addChild(background);
        auto text = ui::GTextField::create();
        text->setPosition(16, 16);
        text->setSize(_root->width() - 32, _root->height() - 32);
        text->setColor(0xFFFFFFFF);
        text->setText("The scripts did not start (close the window to quit)\n\n" + _failure);
        screen->addChild(text);
        _root->addTopmost(screen);
    }

    GameApplication &_app;
    std::string &_failure;
    ui::GRoot *_root;
};

} // namespace velmor::shell
