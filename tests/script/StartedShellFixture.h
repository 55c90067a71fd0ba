#pragma once
// The shell's Lua host started on an empty Main, for the binding tests of the classes that live
// in the shell's scene. The application's build flag is off, which keeps sharing and sign-in
// away from the host bridge.
#include "lua/ShellFixture.h"

namespace velmor::test {

class StartedShellFixture : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        writeScript("Main.lua", "function Main() end");
        createApp().StartGame();
        app->buildApp = false;
    }
};

} // namespace velmor::test
