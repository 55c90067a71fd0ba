// velmor-pack ui SRC.json OUT
#include "pack/UiCommand.h"

#include "engine/Files.h"
#include "pack/AtomicOutput.h"
#include "pack/CommandLine.h"
#include "ui/UIPackageJson.h"
#include "ui/UIPackageWriter.h"

#include <cstdio>
#include <stdexcept>

namespace velmor::pack {
namespace fs = std::filesystem;

namespace {

constexpr const char *USAGE =
    "usage: velmor-pack ui SRC.json OUT\n"
    "\n"
    "Compiles a UI package's JSON source form into the binary descriptor the UI toolkit reads\n"
    "(docs/ui-package.md). Name OUT after the package: ui/Lobby.json -> ui/Lobby_fui.bytes, which\n"
    "scripts open as the package 'ui/Lobby'. The descriptor is read back before it is written, so\n"
    "a bad source writes nothing; the error names the offending key.\n"
    "\n"
    "  --help   this text\n";

int uiCommand(const std::vector<std::string> &args) {
    std::vector<std::string> positional;
    for (const auto &arg : args) {
        // A lone "-" is taken as a file name; anything longer that starts with a dash is refused
        // as an option.
        if (arg.size() > 1 && arg[0] == '-')
            throw UsageError("unknown option: " + arg);
        positional.push_back(arg);
    }
    if (positional.size() != 2)
        throw UsageError("expected SRC.json and OUT");
    // Compiled in full before the output object exists, so a source that fails throws while OUT is
    // still untouched.
    auto bytes = UiPackageCompiler::compileFile(positional[0]);
    AtomicOutput out(positional[1]);
    out.write(bytes);
    out.commit();
    std::printf("ui: wrote %s (%zu bytes)\n", positional[1].c_str(), bytes.size());
    return EXIT_OK;
}

} // namespace

std::vector<std::uint8_t> UiPackageCompiler::compile(const std::string &sourceText,
                                                     const std::string &shownAs,
                                                     const fs::path &folder) {
    // Errors from the parser and from the writer both leave as a runtime_error that begins with
    // `shownAs`, so callers need only one handler and the user sees which source failed.
    try {
        // The writer reads its output back, so what it returns is a descriptor that loads.
        return ui::UIPackageWriter::write(ui::UIPackageJson::parse(sourceText, folder));
    } catch (const std::exception &e) {
        throw std::runtime_error(shownAs + ": " + e.what());
    }
}

std::vector<std::uint8_t> UiPackageCompiler::compileFile(const fs::path &source) {
    // An empty result stands for both an unreadable file and one above MAX_SOURCE_BYTES (16 MiB),
    // hence the double wording of the message.
    auto text = engine::Files::readWhole(source, MAX_SOURCE_BYTES);
    if (!text)
        throw std::runtime_error("cannot read " + source.string() + " (or larger than " +
                                 std::to_string(MAX_SOURCE_BYTES) + " bytes)");
    // Pictures the source names are read from its own folder.
    return compile(*text, source.string(), source.parent_path());
}

bool UiPackageCompiler::isSource(const fs::path &relative) {
    // Only the direct parent counts: ui/Lobby.json and mods/ui/Lobby.json match,
    // ui/icons/Lobby.json and a bare Lobby.json do not. The comparison is case-sensitive.
    return relative.parent_path().filename() == "ui" && relative.extension() == ".json";
}

fs::path UiPackageCompiler::descriptorName(const fs::path &source) {
    fs::path out = source;
    // stem() removes just the last extension and the folder is kept, so ui/a.b.json becomes
    // ui/a.b_fui.bytes.
    out.replace_filename(source.stem().string() + DESCRIPTOR_SUFFIX);
    return out;
}

} // namespace velmor::pack

// Defined at global scope because the header declares it there; the helpers in the unnamed
// namespace inside velmor::pack are still reachable from this file through that qualified name.
int runUiCommand(int argc, char **argv) {
    return velmor::pack::runCommand("ui", velmor::pack::USAGE, argc, argv, velmor::pack::uiCommand);
}
