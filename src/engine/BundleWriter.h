#pragma once
// Builds bundle files (docs/bundle.md). The content build tool calls this; the engine only
// reads bundles. Entries keep the order in which they were added.
//
// Errors (a bad name, a duplicate, a payload that is not of its kind, an unwritable output)
// are thrown as std::runtime_error with a one-line reason.

#include "engine/BundleFormat.h"
#include "engine/Files.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::engine {

class BundleWriter {
public:
    struct Options {
        bool compress = false; // zlib-compress payloads that get smaller by it
    };

    BundleWriter() = default;
    explicit BundleWriter(Options options) : _options(options) {}

    // Adds one asset. `preloadAudio` only matters for audio clips: when false, a load of the
    // clip leaves its audio data unloaded until asked for.
    void add(const std::string &name, BundleAssetKind kind, std::vector<uint8_t> data,
             bool preloadAudio = true);
    // Adds a file's bytes; the kind defaults from the extension (kindForPath), the name to the
    // file's own name with its extension.
    void addFile(const std::string &path, std::optional<std::string> name = std::nullopt,
                 std::optional<BundleAssetKind> kind = std::nullopt, bool preloadAudio = true);

    // .wav -> audio clip, .png/.jpg/.jpeg -> texture, .prefab/.template -> object template,
    // anything else -> text asset. Case-insensitive.
    static BundleAssetKind kindForPath(const std::string &path);

    size_t size() const { return _assets.size(); }
    std::vector<uint8_t> build() const;
    // Writes atomically: a temporary file beside `path`, flushed (unless `durability` says
    // otherwise), then renamed over it.
    void writeTo(const std::string &path,
                 Files::Durability durability = Files::Durability::Flushed) const;

private:
    struct Asset {
        std::string name;
        BundleAssetKind kind;
        uint8_t flags;
        std::vector<uint8_t> data;
    };

    Options _options;
    std::vector<Asset> _assets;
};

} // namespace velmor::engine
