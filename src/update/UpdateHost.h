#pragma once
// What the boot check and the hot update drive in the application: the component their
// long-running tasks run on, packaged mode, the init configuration's text, the account test,
// the game's start, the reset hand-off, the removal of the Lua host and the installation of a
// downloaded application package. The application component implements it and is the current
// host while it is the application's Instance; with none (tests of the update parts alone) the
// checks skip those steps.
//
// The run-wide records of the boot check live here as well: HideSdk and the version the client
// runs at, which the application shows as its own members.
//
// Main thread only.

#include <functional>
#include <memory>
#include <string>

namespace velmor::engine {
class Component;
}

namespace velmor {

class Version;

class UpdateHost {
public:
    // Once set by the boot check, it stays set for the rest of the run.
    static bool HideSdk;
    // "1.0.0" when first used; the boot check copies the server's version into it.
    static const std::shared_ptr<Version> &AppVersion();

    // The host that is current now, or null.
    static UpdateHost *current();
    static void setCurrent(UpdateHost *host);

    // The component that hosts the hot update's long-running tasks.
    virtual engine::Component &taskHost() = 0;
    virtual bool packagedMode() const = 0;
    virtual bool android64bit() const = 0;
    virtual void setAndroid64bit(bool wide) = 0;
    virtual void setGameInfo(const std::string &text) = 0;
    virtual void endAccountTest() = 0;
    virtual void StartGame() = 0;
    virtual void setResetHandler(std::function<void()> reset) = 0;
    // Destroys the running Lua host, if any.
    virtual void removeLuaHost() = 0;
    // Hands a downloaded application package to the platform for installation.
    virtual void installApp(const std::string &path) = 0;

protected:
    UpdateHost() = default;
    ~UpdateHost();
    UpdateHost(const UpdateHost &) = delete;
    UpdateHost &operator=(const UpdateHost &) = delete;
};

} // namespace velmor
