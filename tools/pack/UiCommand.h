#pragma once
// `velmor-pack ui SRC.json OUT`: a UI package descriptor (docs/ui-package.md) from its JSON
// source form. The content build and the demo's content tool compile through the same call.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

int runUiCommand(int argc, char **argv);

namespace velmor::pack {

class UiPackageCompiler {
public:
    // The largest source the compiler reads.
    static constexpr std::size_t MAX_SOURCE_BYTES = 16u << 20;
    // The descriptor a source file name turns into: "ui/Lobby.json" -> "ui/Lobby_fui.bytes".
    static constexpr const char *DESCRIPTOR_SUFFIX = "_fui.bytes";

    // The descriptor's bytes; throws std::runtime_error naming `shownAs` and the offending key.
    static std::vector<std::uint8_t> compile(const std::string &sourceText,
                                             const std::string &shownAs,
                                             const std::filesystem::path &folder = {});
    static std::vector<std::uint8_t> compileFile(const std::filesystem::path &source);
    // True for NAME.json directly inside a folder named "ui": what a content build compiles.
    static bool isSource(const std::filesystem::path &relative);
    static std::filesystem::path descriptorName(const std::filesystem::path &source);
};

} // namespace velmor::pack
