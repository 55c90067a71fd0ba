/*
 * Assembles a content tree in the output folder in three passes: the shared packs, the chosen
 * version's files over them, then the generated media. The order decides which file wins, since
 * each pass overwrites what is already at a path. The passes add to one DemoContentResult.
 * Problems are thrown, and a throw during a pass leaves the folder partly filled.
 */
#include "demo/DemoContent.h"

#include "demo/GeneratedMedia.h"
#include "engine/Files.h"
#include "pack/UiCommand.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>

namespace velmor::demo {
namespace fs = std::filesystem;
namespace {

constexpr const char *PACKS = "packs";
constexpr const char *VERSIONS = "versions";
constexpr const char *MEDIA = "media.json";

std::string readText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path &path, const std::vector<std::uint8_t> &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may reach the disk only at the flush, so a full disk can first show here.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// Copies one layer of pack folders into `out`; later layers replace earlier files.
void copyLayer(const fs::path &layer, const fs::path &out, DemoContentResult &result) {
    for (const auto &entry : fs::recursive_directory_iterator(layer)) {
        if (!entry.is_regular_file())
            continue;
        // The path below the layer keeps the pack folder, so the same file in both layers lands on
        // the same target.
        fs::path relative = entry.path().lexically_relative(layer);
        fs::path target = out / relative;
        fs::create_directories(target.parent_path());
        // A version's UI source replaces the whole compiled descriptor of the shared one; the two
        // are not merged.
        if (pack::UiPackageCompiler::isSource(relative)) {
            // The same compiler as 'velmor-pack ui': a bad source stops here.
            writeBytes(pack::UiPackageCompiler::descriptorName(target),
                       pack::UiPackageCompiler::compile(readText(entry.path()),
                                                        relative.generic_string(),
                                                        entry.path().parent_path()));
            ++result.uiPackages;
        } else {
            // Without overwrite_existing, copy_file would fail on a file that an earlier layer
            // already placed.
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        }
        // Counts writes, not distinct files: a file present in both layers adds two.
        ++result.files;
    }
}

using Generator = std::function<std::vector<std::uint8_t>()>;

const std::map<std::string, Generator> &generators() {
    // The keys are the names media.json may use; a new generator must be entered here to be found.
    static const std::map<std::string, Generator> all = {
        {"lobbyMusic", GeneratedMedia::lobbyMusic},
        {"clickSound", GeneratedMedia::clickSound},
        {"banner", GeneratedMedia::banner},
    };
    return all;
}

void writeMedia(const fs::path &manifest, const fs::path &out, DemoContentResult &result) {
    if (!fs::exists(manifest))
        return;
    // With exceptions off, malformed JSON yields a discarded value, which is not an object either,
    // so one check covers both cases.
    auto list = nlohmann::json::parse(readText(manifest), nullptr, false);
    if (!list.is_object())
        throw std::runtime_error(manifest.string() + " is not a JSON object");
    for (const auto &[path, name] : list.items()) {
        auto target = engine::Files::resolveInside(out, path);
        if (!target)
            throw std::runtime_error(std::string(MEDIA) + ": path outside the content: " + path);
        // A name that is not a string is treated as unknown, because get<std::string>() would
        // throw a JSON exception, which is not a std::runtime_error.
        auto it =
            name.is_string() ? generators().find(name.get<std::string>()) : generators().end();
        if (it == generators().end())
            throw std::runtime_error(std::string(MEDIA) + ": unknown generator for " + path);
        writeBytes(*target, it->second());
        ++result.media;
    }
}

} // namespace

DemoContentResult buildDemoContent(const DemoContentOptions &options) {
    const fs::path source = options.source;
    const fs::path layer = source / VERSIONS / options.version;
    // Both folders are checked before anything is deleted, so a mistyped version leaves the
    // previous output in place.
    if (!fs::is_directory(source / PACKS))
        throw std::runtime_error("no folder " + (source / PACKS).string());
    if (!fs::is_directory(layer))
        throw std::runtime_error("no content version " + options.version + " (no folder " +
                                 layer.string() + ")");
    const fs::path out = options.out;
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);

    DemoContentResult result;
    copyLayer(source / PACKS, out, result);
    copyLayer(layer, out, result);
    writeMedia(source / MEDIA, out, result);
    // The voice file goes to its own path and is not counted in the result.
    if (!options.microphone.empty())
        writeBytes(options.microphone, GeneratedMedia::microphoneVoice());
    return result;
}

} // namespace velmor::demo
