#pragma once
// The UI toolkit as the shell holds it: one root, one package registry, one stage, and the font
// cache the renderer draws with. Made once at start-up and handed to whoever shows screens (the
// boot check, the debug console, the script bindings); nothing here is global.

#include "engine/Image.h"
#include "engine/Screen.h"
#include "ui/FontCache.h"
#include "ui/FontFace.h"
#include "ui/GRoot.h"
#include "ui/PointerInput.h"
#include "ui/Renderer.h"
#include "ui/Stage.h"
#include "ui/UIPackages.h"

#include <memory>

namespace velmor::ui {

class UIToolkit {
public:
    explicit UIToolkit(int width = GRoot::DEFAULT_WIDTH, int height = GRoot::DEFAULT_HEIGHT,
                       BuiltinResources builtins = BuiltinResources())
        : _root(GRoot::create(width, height)), _pointer(*_root), _packages(std::move(builtins)),
          _renderer(_fonts) {}

    GRoot &root() { return *_root; }
    const std::shared_ptr<GRoot> &rootPtr() const { return _root; }
    // Presses and releases on the root, from the window or made in code.
    PointerInput &pointer() { return _pointer; }
    UIPackages &packages() { return _packages; }
    Stage &stage() { return _stage; }
    FontCache &fonts() { return _fonts; }

    void clearFontCache() { _fonts.clear(); }
    // The outline font texts are drawn with; null keeps the built-in bitmap font.
    void setFont(std::shared_ptr<FontFace> face) { _fonts.setFace(std::move(face)); }

    // Draws the root into the picture (any size; what lies outside is cut off).
    void render(engine::Image &target) { _renderer.render(*_root, target); }
    // A frame of the root's own size.
    engine::Image renderFrame() {
        engine::Image frame(static_cast<int>(_root->width()), static_cast<int>(_root->height()));
        render(frame);
        return frame;
    }

    // The Screen's drawer for the UI: the root rendered into an RGBA frame of the screen's size.
    // Two frames take turns, so one that a reader still holds is never drawn over.
    engine::Screen::Drawer screenDrawer();

private:
    std::shared_ptr<const engine::Image> drawNew(int width, int height);

    std::shared_ptr<GRoot> _root;
    PointerInput _pointer;
    std::shared_ptr<engine::Image> _frames[2];
    UIPackages _packages;
    Stage _stage;
    FontCache _fonts;
    Renderer _renderer;
};

} // namespace velmor::ui
