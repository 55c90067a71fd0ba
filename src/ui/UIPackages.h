#pragma once
// The package registry of the UI toolkit: adds packages by path, removes them, and creates
// components from "ui://Package/Name" URLs.
//
// Adding a package in the ordinary mode asks the file loader for the descriptor under the
// package path followed by "_fui.bytes" as a binary text asset (the resource manager answers
// this once it is wired in), and when the loader yields nothing, the built-in resources under
// the name without the extension. Removing a package disposes of it and then hands the removal's
// argument followed by "_fui.bytes" to the file unloader.
//
// Main thread only.

#include "engine/Image.h"
#include "ui/BuiltinResources.h"
#include "ui/GObject.h"
#include "ui/UIPackage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor::ui {

enum class PackageFileType { TextAsset, Texture, AudioClip };

class UIPackages {
public:
    using FileLoader = std::function<std::optional<std::vector<std::uint8_t>>(
        const std::string &assetPath, PackageFileType type)>;
    using FileUnloader = std::function<void(const std::string &assetPath)>;
    // A texture by asset path (the resource manager's texture asset), or null.
    using TextureLoader =
        std::function<std::shared_ptr<const engine::Image>(const std::string &assetPath)>;

    static constexpr std::string_view DESCRIPTOR_SUFFIX = "_fui";
    static constexpr std::string_view DESCRIPTOR_EXTENSION = ".bytes";
    static constexpr std::string_view URL_PREFIX = "ui://";
    // Components nested deeper than this are taken for a cycle and left empty.
    static constexpr int MAX_NESTING = 16;
    // One creation makes at most this many objects; the rest of a larger tree is left out.
    static constexpr int MAX_OBJECTS = 10000;

    explicit UIPackages(BuiltinResources builtins = BuiltinResources());
    ~UIPackages();
    UIPackages(const UIPackages &) = delete;
    UIPackages &operator=(const UIPackages &) = delete;

    void setLoader(FileLoader loader, FileUnloader unloader = {});
    // Where image children that name a texture by asset path get it; without one they stay
    // empty (with a warning).
    void setTextureLoader(TextureLoader loader);
    // The texture loader's picture, null without a loader or when it fails (logged).
    std::shared_ptr<const engine::Image> loadTexture(const std::string &assetPath);
    BuiltinResources &builtins();

    // The package, or null with an error in the engine log when no descriptor is found or it
    // does not decode. Adding a path that is added already returns the package it added.
    std::shared_ptr<const UIPackage> addPackage(const std::string &path);
    // The built-in-resources mode: skips the file loader.
    std::shared_ptr<const UIPackage> addPackageFromBuiltin(const std::string &path);

    // By id (path) or name; false when no such package is added (nothing is unloaded then).
    bool removePackage(const std::string &idOrName);
    void removeAllPackages();

    std::shared_ptr<const UIPackage> getById(const std::string &id) const;
    std::shared_ptr<const UIPackage> getByName(const std::string &name) const;
    std::vector<std::shared_ptr<const UIPackage>> packages() const;

    // A new object built from the package's component, or null (with a warning) when the
    // package or the component is unknown.
    std::shared_ptr<GObject> createObject(const std::string &packageName,
                                          const std::string &componentName);
    std::shared_ptr<GObject> createObjectFromURL(const std::string &url);

    // Splits "ui://Package/Name"; false when the text is not such a URL.
    static bool parseURL(const std::string &url, std::string &packageName,
                         std::string &componentName);

    struct State;

private:
    std::shared_ptr<const UIPackage> add(const std::string &path, bool useLoader);

    std::shared_ptr<State> _state;
};

} // namespace velmor::ui
