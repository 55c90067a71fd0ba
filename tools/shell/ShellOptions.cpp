/*
 * Turns the command-line words into a ShellOptions value, or throws std::invalid_argument with a
 * message for the user. parseShellOptions() walks the words once, left to right, and lets toInt()
 * and toSeconds() check the numeric ones. Flags such as --help are only recorded, so acting on
 * them is up to the caller, and a bad word after --help still throws. Rules between options are
 * checked after the walk.
 */
#include "shell/ShellOptions.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace velmor::shell {

// Plain text, not tied to the parser: a new option needs a line here and a branch in
// parseShellOptions().
const char *const SHELL_USAGE =
    R"(usage: velmor-shell [--persistent DIR] [--builtin DIR] [--data DIR] [--settings FILE]
                    [--scripts DIR] [--fast] [--frames N] [--seconds S] [--log-level LEVEL]
                    [--window] [--dev DIR] [--dump-api] [--version]

  --persistent DIR   persistent data path (default: $XDG_DATA_HOME/velmor)
  --builtin DIR      built-in files path: version.txt, Pack.byte, Android/... (default: the
                     installed share folder)
  --data DIR         data path (default: the persistent data path)
  --settings FILE    provisioned settings (JSON); secrets in it are never printed or logged
  --scripts DIR      development mode: skip the boot check and start the Lua host at once with
                     DIR as the script folder (runs DIR/Main.lua, then Main())
  --fast             run frames back to back instead of at 60 frames per second
  --frames N         quit after N frames
  --seconds S        quit after S seconds
  --log-level LEVEL  engine log shown on standard error: error, warning, info (default) or none
  --window           show the game in a desktop window, with sound and, unless the settings
                     name a "microphone_wav", the capture device as the microphone (default:
                     headless); closing the window quits
  --dev DIR          the content author's loop: build the content source DIR (velmor-pack
                     content), serve it (velmor-devserver on free ports), boot against it and
                     reload changed scripts and UI packages while the game runs
  --dump-api         print every class, member and constant the scripts see, one per line
                     ("<class> class", "<class> inherits <base>", "<class>.<member> <kind>")
  --version          print the program's version
  --help             show this text

Lua print goes to standard output; the engine log to standard error. Exit status 0 after a
normal quit (Engine.Application.Quit(), --frames, --seconds), non-zero with a one-line reason
on a fatal start-up error.
)";

namespace {

int toInt(const std::string &option, const std::string &value) {
    char *end = nullptr;
    // strtol() sets errno on overflow but does not clear it on success, so an old value would be
    // taken for a failure.
    errno = 0;
    long v = std::strtol(value.c_str(), &end, 10);
    // `end` must have reached the terminating zero, so "60" passes and "60x" is refused. The empty
    // string needs its own test because there `end` is at the terminator as well. The upper limit
    // of 1000000000 fits an int, so the cast below loses nothing.
    if (value.empty() || *end || errno || v < 0 || v > 1000000000)
        throw std::invalid_argument(option + " needs a whole number of 0 or more, not '" + value +
                                    "'");
    return static_cast<int>(v);
}

double toSeconds(const std::string &option, const std::string &value) {
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(value.c_str(), &end);
    // Written as !(v >= 0) because strtod() accepts "nan", and v < 0 would be false for it.
    // Fractions such as 0.5 pass; 1e999 is refused through errno.
    if (value.empty() || *end || errno || !(v >= 0))
        throw std::invalid_argument(option + " needs a number of seconds, not '" + value + "'");
    return v;
}

} // namespace

// `args` holds the options alone: a program name in front would be refused as an unknown option.
// When a value option is repeated, the last one wins.
ShellOptions parseShellOptions(const std::vector<std::string> &args) {
    ShellOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Takes the word after the option and moves `i` onto it, so the loop does not read the
        // value as an option. `a` still refers to the option itself, which is why toInt(a,
        // value()) names the right one in its message.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw std::invalid_argument(a + " needs a value");
            return args[++i];
        };
        // Whole words are compared, so "--frames=5" is an unknown option; the value has to be a
        // separate word.
        if (a == "--help" || a == "-h")
            o.help = true;
        else if (a == "--version")
            o.version = true;
        else if (a == "--dump-api")
            o.dumpApi = true;
        else if (a == "--persistent")
            o.persistent = value();
        else if (a == "--builtin")
            o.builtin = value();
        else if (a == "--data")
            o.data = value();
        else if (a == "--settings")
            o.settings = value();
        else if (a == "--scripts")
            o.scripts = value();
        else if (a == "--dev")
            o.dev = value();
        else if (a == "--fast")
            o.fast = true;
        else if (a == "--window")
            o.window = true;
        else if (a == "--frames")
            o.frames = toInt(a, value());
        else if (a == "--seconds")
            o.seconds = toSeconds(a, value());
        else if (a == "--log-level") {
            // Stored before it is checked, which does no harm: the exception discards `o`
            // altogether. Level names are case-sensitive.
            o.logLevel = value();
            if (o.logLevel != "error" && o.logLevel != "warning" && o.logLevel != "info" &&
                o.logLevel != "debug" && o.logLevel != "none")
                throw std::invalid_argument("--log-level must be error, warning, info or none, "
                                            "not '" +
                                            o.logLevel + "'");
        } else
            throw std::invalid_argument("unknown option '" + a + "' (see --help)");
    }
    // Checked after the loop so that the order of the options does not matter; --dev may still be
    // combined with --data, --persistent or --settings.
    if (o.dev && (o.scripts || o.builtin))
        throw std::invalid_argument("--dev builds its own content: it takes no --scripts or "
                                    "--builtin");
    return o;
}

} // namespace velmor::shell
