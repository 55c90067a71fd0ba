#pragma once
// The script interface that the Lua host binds into every state it creates. The bindings live
// in the layer above the host (src/script), so the program installs them here at start-up, for
// as long as its scene lives; tests install what they need. With nothing installed a new state
// has the native modules only.
//
// Main thread only.

struct lua_State;

namespace velmor {

class ScriptInterface {
public:
    using BindFunction = void (*)(lua_State *L);

    // The installed bind function, or null.
    static BindFunction current();
    // Installs a bind function (null uninstalls).
    static void install(BindFunction bind);

    // Installs a bind function for the lifetime of the scope, then puts back what was there.
    class Scope {
    public:
        explicit Scope(BindFunction bind) : _previous(current()) { install(bind); }
        ~Scope() { install(_previous); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        BindFunction _previous;
    };
};

} // namespace velmor
