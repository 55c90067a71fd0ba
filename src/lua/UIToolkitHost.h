#pragma once
// The UI toolkit that the script bindings reach: the shell makes one toolkit at start-up and
// installs it here for as long as it lives; tests install their own. Nothing is installed by
// default, and then every script call that needs the toolkit raises a script error.
//
// Main thread only.

namespace velmor::ui {
class UIToolkit;
}

namespace velmor {

class UIToolkitHost {
public:
    // The installed toolkit, or null.
    static ui::UIToolkit *current();
    // Installs a toolkit (null uninstalls).
    static void install(ui::UIToolkit *toolkit);
    // The installed toolkit; throws std::runtime_error when none is installed.
    static ui::UIToolkit &toolkit();

    // Installs a toolkit for the lifetime of the scope, then puts back what was there before.
    class Scope {
    public:
        explicit Scope(ui::UIToolkit &toolkit) : _previous(current()) { install(&toolkit); }
        ~Scope() { install(_previous); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        ui::UIToolkit *_previous;
    };
};

} // namespace velmor
