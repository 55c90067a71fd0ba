/*
 * Keeps the added UI packages and turns their component descriptions into trees of objects. Adding
 * takes descriptor bytes from the file loader or the built-in resources, decodes them and stores
 * the package under its path. Creating starts from a URL: build finds the component,
 * buildComponent makes it and walks its children, and buildChild makes each child, going back to
 * build for nested components with the depth and one shared Budget. Both halves work on the same
 * State, so loaders have to be set before the calls that need them.
 */
#include "ui/UIPackages.h"

#include "engine/Debug.h"
#include "ui/GButton.h"
#include "ui/GComponent.h"
#include "ui/GGraph.h"
#include "ui/GImage.h"
#include "ui/GList.h"
#include "ui/GProgressBar.h"
#include "ui/GTextField.h"
#include "ui/UIPackageReader.h"

#include <map>

namespace velmor::ui {

using engine::Debug;

// Held by shared pointer so that list item factories can watch it through a weak one and notice
// when the registry is gone.
struct UIPackages::State {
    BuiltinResources builtins;
    FileLoader loader;
    FileUnloader unloader;
    TextureLoader textureLoader;
    std::map<std::string, std::shared_ptr<const UIPackage>> byId; // in adding order below
    // Paths as they were added, because byId sorts by path. Both must hold the same paths:
    // packages() looks each one up with at(), which throws on a missing key.
    std::vector<std::string> order;

    // A linear search; add() refuses a name that is already taken, so at most one package can
    // match.
    std::shared_ptr<const UIPackage> byName(const std::string &name) const {
        for (const auto &[id, package] : byId) {
            if (package->name() == name)
                return package;
        }
        return nullptr;
    }
};

namespace {

// What one creation may still make. Nesting alone is bounded by MAX_NESTING, but a component
// that holds itself twenty times would still ask for 20^16 objects. A broken package would
// repeat its warning for every object, so a creation warns once.
struct Budget {
    int objectsLeft = UIPackages::MAX_OBJECTS;
    bool warned = false;

    void warnOnce(const std::string &text) {
        if (!warned)
            Debug::LogWarning(text);
        warned = true;
    }
};

// Declared ahead because build and buildChild reach each other: build, buildComponent, buildChild,
// then build again for a nested component.
std::shared_ptr<GObject> build(const std::shared_ptr<UIPackages::State> &state,
                               const std::string &url, int depth, Budget &budget);

// A missing loader, a null result and a std::exception all end as a logged null, so one bad
// picture does not stop the component around it from being built.
std::shared_ptr<const engine::Image> loadTexture(const UIPackages::State &state,
                                                 const std::string &assetPath) {
    if (!state.textureLoader) {
        Debug::LogWarning("UI image: no texture loader for " + assetPath);
        return nullptr;
    }
    try {
        auto texture = state.textureLoader(assetPath);
        if (!texture)
            Debug::LogWarning("UI image: no texture " + assetPath);
        return texture;
    } catch (const std::exception &e) {
        Debug::LogError("UI image " + assetPath + ": " + e.what());
        return nullptr;
    }
}

// Sets only what is particular to the kind. Name, position, size, gear and relations are common to
// all kinds and are applied by buildComponent, which uses the result without a null check, so each
// path here has to return an object.
std::shared_ptr<GObject> buildChild(const std::shared_ptr<UIPackages::State> &state,
                                    const UIPackage &package, const ChildDesc &d, int depth,
                                    Budget &budget) {
    switch (d.kind) {
    case ChildKind::Graph: {
        auto graph = GGraph::create();
        graph->setFill(d.fillColor);
        graph->setLine(d.lineColor, d.lineSize);
        return graph;
    }
    case ChildKind::Text: {
        auto text = GTextField::create();
        text->setText(d.text);
        text->setColor(d.textColor);
        text->setFontSize(d.fontSize);
        text->setAlign(d.align);
        return text;
    }
    case ChildKind::Button: {
        auto button = GButton::create();
        button->setTitle(d.text);
        button->setColors(d.fillColor, d.lineColor, d.textColor);
        button->setFontSize(d.fontSize);
        return button;
    }
    case ChildKind::ProgressBar: {
        auto bar = GProgressBar::create();
        bar->setRange(d.min, d.max);
        bar->setValue(d.value);
        bar->setColors(d.fillColor, d.barColor);
        bar->setTitle(d.titleColor, d.titleFontSize);
        return bar;
    }
    case ChildKind::Image: {
        auto image = GImage::create();
        image->setSource(d.url);
        image->setFill(d.imageFill);
        image->setSlice(d.slice);
        image->setColor(d.imageColor);
        // An image without a source is valid and stays without a texture; asking the loader for an
        // empty path would log a needless warning.
        if (!d.url.empty()) {
            image->setTexture(d.imageSource == ImageSource::Package ? package.picture(d.url)
                                                                    : loadTexture(*state, d.url));
        }
        return image;
    }
    case ChildKind::List: {
        auto list = GList::create();
        list->setDefaultItem(d.url);
        list->setLineGap(d.lineGap);
        // The list may outlive the registry; items are then no longer made.
        std::weak_ptr<UIPackages::State> weak = state;
        list->setItemFactory([weak](const std::string &url) -> std::shared_ptr<GObject> {
            auto alive = weak.lock();
            // Items are made when the factory is called, not during this creation, so each starts
            // with a fresh budget and at depth 0.
            Budget budget;
            return alive ? build(alive, url, 0, budget) : nullptr;
        });
        return list;
    }
    case ChildKind::Component: {
        auto nested = build(state, d.url, depth + 1, budget);
        if (nested)
            return nested;
        // The empty component keeps the child's place in the tree, so its name, position and gear
        // still apply. If build has already warned about the nesting depth, this warning is
        // dropped.
        budget.warnOnce("UI component " + d.name + ": cannot create " + d.url);
        return GComponent::create();
    }
    }
    // Reached only when kind holds a value outside the cases above, since each of them returns.
    return GComponent::create();
}

// The component's own width and height serve as its first size, as the design size for scaling,
// and as the parent size that the children's relations are given.
std::shared_ptr<GObject> buildComponent(const std::shared_ptr<UIPackages::State> &state,
                                        const UIPackage &package, const ComponentDesc &c, int depth,
                                        Budget &budget) {
    auto component = GComponent::create();
    component->setName(c.name);
    component->setSize(static_cast<float>(c.width), static_cast<float>(c.height));
    component->setBackground(c.background);
    component->setScaleMode(c.scaleMode, static_cast<float>(c.width), static_cast<float>(c.height));
    for (const auto &controller : c.controllers) {
        component->addController(
            std::make_shared<Controller>(controller.name, controller.pages, controller.selected));
    }
    for (const auto &d : c.children) {
        // Counted before the child is made, across the whole tree. With 10000 allowed, the 10000th
        // child brings the counter to 0 and is made; the next brings it to -1 and ends the loop.
        // The enclosing loops then stop at their next child too, because the counter stays below
        // zero.
        if (--budget.objectsLeft < 0) {
            budget.warnOnce("UI component " + c.name + ": too many objects, rest left out");
            break;
        }
        auto child = buildChild(state, package, d, depth, budget);
        // For a nested component this replaces the name that the inner buildComponent call gave
        // it.
        child->setName(d.name);
        child->setPosition(static_cast<float>(d.x), static_cast<float>(d.y));
        // A nested component described as 0 by 0 keeps the size from its own description. Other
        // kinds have no such size to fall back on, so theirs is set even when it is zero.
        if (d.width > 0 || d.height > 0 || d.kind != ChildKind::Component) {
            child->setSize(static_cast<float>(d.width), static_cast<float>(d.height));
        }
        child->setGear(d.gearController, d.gearPages);
        child->setRelations(d.relations, static_cast<float>(c.width), static_cast<float>(c.height));
        component->addChild(child);
    }
    return component;
}

// Returns null for a bad URL or an unknown package or component and leaves the warning to the
// caller, which knows the context. Only the depth limit warns here.
std::shared_ptr<GObject> build(const std::shared_ptr<UIPackages::State> &state,
                               const std::string &url, int depth, Budget &budget) {
    // The outermost component has depth 0, so depth 16 is still built and depth 17 is refused.
    // This is what ends a component that contains itself.
    if (depth > UIPackages::MAX_NESTING) {
        budget.warnOnce("UI component nesting too deep at " + url);
        return nullptr;
    }
    std::string packageName, componentName;
    if (!UIPackages::parseURL(url, packageName, componentName))
        return nullptr;
    auto package = state->byName(packageName);
    if (!package)
        return nullptr;
    const ComponentDesc *c = package->component(componentName);
    if (!c)
        return nullptr;
    return buildComponent(state, *package, *c, depth, budget);
}

} // namespace

UIPackages::UIPackages(BuiltinResources builtins) : _state(std::make_shared<State>()) {
    _state->builtins = std::move(builtins);
}

UIPackages::~UIPackages() = default;

// Replaces both functions together: leaving out the unloader clears one that was set earlier.
void UIPackages::setLoader(FileLoader loader, FileUnloader unloader) {
    _state->loader = std::move(loader);
    _state->unloader = std::move(unloader);
}

void UIPackages::setTextureLoader(TextureLoader loader) {
    _state->textureLoader = std::move(loader);
}

std::shared_ptr<const engine::Image> UIPackages::loadTexture(const std::string &assetPath) {
    // The qualified name is needed because the member function hides the free function of the same
    // name.
    return velmor::ui::loadTexture(*_state, assetPath);
}

BuiltinResources &UIPackages::builtins() {
    return _state->builtins;
}

std::shared_ptr<const UIPackage> UIPackages::addPackage(const std::string &path) {
    return add(path, true);
}

std::shared_ptr<const UIPackage> UIPackages::addPackageFromBuiltin(const std::string &path) {
    return add(path, false);
}

// The registry changes only after the descriptor is found, decoded and its name is known to be
// unused, so a failure leaves it as it was.
std::shared_ptr<const UIPackage> UIPackages::add(const std::string &path, bool useLoader) {
    if (auto existing = getById(path))
        return existing;
    // For the path "a/Main" the loader is asked for "a/Main_fui.bytes", while the built-in lookup
    // below uses "a/Main_fui".
    std::string assetPath =
        path + std::string(DESCRIPTOR_SUFFIX) + std::string(DESCRIPTOR_EXTENSION);
    std::optional<std::vector<std::uint8_t>> loaded;
    if (useLoader && _state->loader) {
        // A loader failure (a listed bundle that is missing) is logged, and the built-in
        // resources still get their chance, so the update screen shows on a broken pack too.
        try {
            loaded = _state->loader(assetPath, PackageFileType::TextAsset);
        } catch (const std::exception &e) {
            Debug::LogError("UI package " + path + ": " + e.what());
        }
    }
    // Only a view: loaded is declared outside the try block so that its bytes are still there when
    // the reader runs. An empty result counts as not found and falls through to the built-in
    // resources.
    std::span<const std::uint8_t> bytes;
    if (loaded && !loaded->empty()) {
        bytes = *loaded;
    } else if (auto builtin = _state->builtins.find(path + std::string(DESCRIPTOR_SUFFIX))) {
        bytes = *builtin;
    } else {
        Debug::LogError("UI package not found: " + path);
        return nullptr;
    }
    PackageDesc desc;
    try {
        desc = UIPackageReader::read(bytes);
    } catch (const UIPackageError &e) {
        Debug::LogError("UI package " + path + ": " + e.what());
        return nullptr;
    }
    // This check has to wait for decoding, because the name comes from the descriptor and not from
    // the path.
    if (auto clash = getByName(desc.name)) {
        Debug::LogError("UI package " + path + ": the name " + desc.name + " is taken by " +
                        clash->id());
        return nullptr;
    }
    auto package = std::make_shared<const UIPackage>(path, std::move(desc));
    _state->byId[path] = package;
    _state->order.push_back(path);
    return package;
}

bool UIPackages::removePackage(const std::string &idOrName) {
    // An id wins over a name, so a package whose path equals another one's name is the one
    // removed.
    auto package = getById(idOrName);
    if (!package)
        package = getByName(idOrName);
    if (!package) {
        Debug::LogWarning("UI package not added: " + idOrName);
        return false;
    }
    // The local pointer keeps the package alive through both erasures, which read its id. Objects
    // held elsewhere are not touched.
    _state->byId.erase(package->id());
    std::erase(_state->order, package->id());
    if (_state->unloader) {
        _state->unloader(idOrName + std::string(DESCRIPTOR_SUFFIX) +
                         std::string(DESCRIPTOR_EXTENSION));
    }
    return true;
}

void UIPackages::removeAllPackages() {
    // A copy, because removePackage erases from the original while this loop runs.
    auto order = _state->order;
    for (const auto &id : order)
        removePackage(id);
}

std::shared_ptr<const UIPackage> UIPackages::getById(const std::string &id) const {
    auto it = _state->byId.find(id);
    return it == _state->byId.end() ? nullptr : it->second;
}

std::shared_ptr<const UIPackage> UIPackages::getByName(const std::string &name) const {
    return _state->byName(name);
}

std::vector<std::shared_ptr<const UIPackage>> UIPackages::packages() const {
    std::vector<std::shared_ptr<const UIPackage>> all;
    for (const auto &id : _state->order)
        all.push_back(_state->byId.at(id));
    return all;
}

std::shared_ptr<GObject> UIPackages::createObject(const std::string &packageName,
                                                  const std::string &componentName) {
    // Joined to a URL so that both ways of creating share one lookup and one warning.
    return createObjectFromURL(std::string(URL_PREFIX) + packageName + "/" + componentName);
}

std::shared_ptr<GObject> UIPackages::createObjectFromURL(const std::string &url) {
    Budget budget;
    auto object = build(_state, url, 0, budget);
    // Covers the outermost component; failures further down are reported by buildChild and
    // replaced there.
    if (!object)
        Debug::LogWarning("UI component not found: " + url);
    return object;
}

bool UIPackages::parseURL(const std::string &url, std::string &packageName,
                          std::string &componentName) {
    if (url.rfind(URL_PREFIX, 0) != 0)
        return false;
    auto rest = url.substr(URL_PREFIX.size());
    auto slash = rest.find('/');
    // Rejects a missing slash, an empty package name and an empty component name: "Main/" has its
    // slash at 4 and size 5, so 4 + 1 equals the size.
    if (slash == std::string::npos || slash == 0 || slash + 1 == rest.size())
        return false;
    packageName = rest.substr(0, slash);
    componentName = rest.substr(slash + 1);
    return true;
}

} // namespace velmor::ui
