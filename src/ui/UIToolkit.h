#pragma once
// The UI toolkit as the shell holds it: one root, one package registry, one stage, and the font
// cache the renderer draws with. Made once at start-up and handed to whoever shows screens (the
// boot check, the debug console, the script bindings); nothing here is global.

#include "engine/Image.h"
#include "ui/FontCache.h"
#include "ui/GRoot.h"
#include "ui/Renderer.h"
#include "ui/Stage.h"
#include "ui/UIPackages.h"

#include <memory>

namespace velmor::ui {

class UIToolkit {
public:
    explicit UIToolkit(int width = GRoot::DEFAULT_WIDTH, int height = GRoot::DEFAULT_HEIGHT,
                       BuiltinResources builtins = BuiltinResources())
        : _root(GRoot::create(width, height)), _packages(std::move(builtins)), _renderer(_fonts) {}

    GRoot &root() { return *_root; }
    const std::shared_ptr<GRoot> &rootPtr() const { return _root; }
    UIPackages &packages() { return _packages; }
    Stage &stage() { return _stage; }
    FontCache &fonts() { return _fonts; }

    void clearFontCache() { _fonts.clear(); }

    // Draws the root into the picture (any size; what lies outside is cut off).
    void render(engine::Image &target) { _renderer.render(*_root, target); }
    // A frame of the root's own size.
    engine::Image renderFrame() {
        engine::Image frame(static_cast<int>(_root->width()), static_cast<int>(_root->height()));
        render(frame);
        return frame;
    }

private:
    std::shared_ptr<GRoot> _root;
    UIPackages _packages;
    Stage _stage;
    FontCache _fonts;
    Renderer _renderer;
};

} // namespace velmor::ui
