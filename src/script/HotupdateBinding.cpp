// The script interface of Hotupdate: both constructor forms, GetLocalVersion, LoadAsset,
// SetTipCallback (the script's function receives the tip's text and a function that retries)
// and the status fields.
#include "script/Binding.h"

#include "bind/Callable.h"
#include "update/Hotupdate.h"
#include "update/Version.h"

#include <memory>
#include <string>

using namespace velmor;

namespace {

// The retry action handed to a script: a plain Lua function without arguments.
class RetryCallable : public bind::Callable {
public:
    // Takes over the action, so the retry stays callable after the tip callback that delivered it
    // has returned.
    explicit RetryCallable(Hotupdate::Action action)
        : bind::Callable("retry"), _action(std::move(action)) {}
    // An empty action makes the call do nothing. The action is not cleared afterwards, so a script
    // that calls its function twice runs the action twice. The returned 0 is the number of Lua
    // results.
    int call(lua_State *) override {
        if (_action)
            _action();
        return 0;
    }

private:
    Hotupdate::Action _action;
};

// Passing a function that is not alive removes the current callback: an empty one is installed in
// its place.
void setTipCallback(Hotupdate &self, bind::LuaFunction callback) {
    if (!callback.isAlive()) {
        self.SetTipCallback({});
        return;
    }
    // The lambda captures its own copy of the function handle, since the parameter is gone by the
    // time a tip is shown.
    self.SetTipCallback([callback](const std::string &text, Hotupdate::Action retry) {
        // Checked again because the function may have died since it was set. When beginPCall
        // fails, nothing has been pushed, so returning without endPCall is correct here.
        if (!callback.isAlive() || !callback.beginPCall())
            return;
        // The push order is the script's argument order: text first, retry second. The 2 given to
        // pcall must match the number of values pushed.
        lua_State *L = callback.state();
        bind::Traits<std::string>::push(L, text);
        bind::pushCallable(L, std::make_unique<RetryCallable>(std::move(retry)));
        callback.pcall(2);
        callback.endPCall();
    });
}

} // namespace

// The two constructor forms both take three arguments and differ by type: the versions are either
// strings or Version objects. SetTipCallback goes through the free function above, which adapts
// the Lua function to the C++ callback.
VELMOR_BINDING(Hotupdate) {
    bind::Class<Hotupdate>(L, "", "Hotupdate")
        .ctor(
            [](const std::string &base_path, const std::string &local_version,
               const std::string &server_version) {
                return std::make_shared<Hotupdate>(base_path, local_version, server_version);
            },
            [](const std::string &base_path, std::shared_ptr<Version> local_version,
               std::shared_ptr<Version> server_version) {
                // A shared_ptr argument can be empty, so both versions are checked before the
                // object is built, and the script gets an argument error instead.
                if (!local_version || !server_version)
                    throw bind::ScriptError("invalid arguments to ctor method: Hotupdate.New");
                return std::make_shared<Hotupdate>(base_path, std::move(local_version),
                                                   std::move(server_version));
            })
        .func("GetLocalVersion",
              [](const std::string &base_path) { return Hotupdate::GetLocalVersion(base_path); })
        .method("LoadAsset", &Hotupdate::LoadAsset)
        .method("SetTipCallback", setTipCallback)
        .var("isBuild32lua", &Hotupdate::isBuild32lua)
        .var("TextTip", &Hotupdate::TextTip)
        .var("AssetName", &Hotupdate::AssetName)
        .var("HideDetail", &Hotupdate::HideDetail)
        .var("Progress", &Hotupdate::Progress)
        .var("Done", &Hotupdate::Done);
}
