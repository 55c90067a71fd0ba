// The UI toolkit as scripts see it, under the module table "UI": the package registry
// (UI.Package), the root (UI.Root) and the objects built from packages (UI.Object and the kinds
// derived from it). Objects reach scripts as shared objects: a script holding one keeps it alive,
// and a disposed object stays a valid (inert) object. An object handed out (a child, a created
// component) comes as its own kind, so `GetChild("btn_ok")` answers to the button's members.
#include "script/Binding.h"

#include "engine/Texture.h"
#include "lua/UIToolkitHost.h"
#include "ui/Controller.h"
#include "ui/EventContext.h"
#include "ui/GButton.h"
#include "ui/GComponent.h"
#include "ui/GGraph.h"
#include "ui/GImage.h"
#include "ui/GObject.h"
#include "ui/GProgressBar.h"
#include "ui/GRoot.h"
#include "ui/GTextField.h"
#include "ui/UIPackages.h"
#include "ui/UIToolkit.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace velmor;

namespace {

// An object pushed as its most derived bound kind.
struct AnyObject {
    std::shared_ptr<ui::GObject> object;
};

// The package registry's script face: static functions only.
struct PackageFunctions {};

template <class T> bool pushAs(lua_State *L, const std::shared_ptr<ui::GObject> &object) {
    if (auto typed = std::dynamic_pointer_cast<T>(object)) {
        bind::pushOwned(L, std::move(typed));
        return true;
    }
    return false;
}

// A script function as a click handler: called with the event's context (the button as its
// sender, the input with its double-click flag) on every click while it lives; the reference is
// released with the handler (replaced, cleared, or the button disposed of or destroyed).
ui::GButton::ContextClickHandler clickHandler(bind::LuaFunction function) {
    return [function = std::move(function)](const ui::EventContext &context) {
        function.call(context);
    };
}

// A controller's change handlers, called with the controller after each selection.
int addChangeHandler(const std::shared_ptr<ui::Controller> &controller,
                     bind::LuaFunction function) {
    if (!function.isAlive())
        throw bind::ScriptError("AddChangeHandler: a function is expected");
    std::weak_ptr<ui::Controller> weak = controller;
    return controller->onChanged().add([function = std::move(function), weak] {
        // Weak: the handler lives inside the controller it is told about.
        if (auto alive = weak.lock())
            function.call(alive);
    });
}

} // namespace

namespace velmor::bind {
template <> struct Traits<AnyObject> {
    static constexpr const char *kind = "object";
    static bool is(lua_State *L, int i) { return Traits<std::shared_ptr<ui::GObject>>::is(L, i); }
    static AnyObject get(lua_State *L, int i) {
        return {Traits<std::shared_ptr<ui::GObject>>::get(L, i)};
    }
    static void push(lua_State *L, const AnyObject &v) {
        const auto &o = v.object;
        if (!o)
            lua_pushnil(L);
        else if (!pushAs<ui::GRoot>(L, o) && !pushAs<ui::GButton>(L, o) &&
                 !pushAs<ui::GTextField>(L, o) && !pushAs<ui::GProgressBar>(L, o) &&
                 !pushAs<ui::GGraph>(L, o) && !pushAs<ui::GImage>(L, o) &&
                 !pushAs<ui::GComponent>(L, o))
            pushOwned(L, o);
    }
};
template <> struct IsPlainKind<AnyObject> : std::true_type {};
} // namespace velmor::bind

VELMOR_BINDING(UIToolkit) {
    using ui::GObject;

    bind::Class<GObject>(L, "UI", "Object")
        .property(
            "name", [](const GObject &self) { return self.name(); },
            [](GObject &self, const std::string &name) { self.setName(name); })
        .property(
            "visible", [](const GObject &self) { return self.visible(); },
            [](GObject &self, bool visible) { self.setVisible(visible); })
        .readonly("x", [](const GObject &self) { return self.x(); })
        .readonly("y", [](const GObject &self) { return self.y(); })
        .readonly("width", [](const GObject &self) { return self.width(); })
        .readonly("height", [](const GObject &self) { return self.height(); })
        .readonly("isDisposed", [](const GObject &self) { return self.isDisposed(); })
        .method("SetPosition", [](GObject &self, float x, float y) { self.setPosition(x, y); })
        .method("SetSize", [](GObject &self, float w, float h) { self.setSize(w, h); })
        // A point of the object in root pixels, as {x, y}: where a press must go to hit it.
        .method("LocalToRoot",
                [](const GObject &self, float x, float y) {
                    auto [rx, ry] = self.localToRoot(x, y);
                    return std::vector<float>{rx, ry};
                })
        .method("RemoveFromParent", [](GObject &self) { self.removeFromParent(); })
        .method("Dispose", [](GObject &self) { self.dispose(); });

    bind::Class<ui::GComponent>(L, "UI", "Component")
        .base<GObject>()
        .readonly("numChildren", [](const ui::GComponent &self) { return self.numChildren(); })
        .method("GetChild", [](const ui::GComponent &self,
                               const std::string &name) { return AnyObject{self.getChild(name)}; })
        .method("GetChildAt", [](const ui::GComponent &self,
                                 int index) { return AnyObject{self.getChildAt(index)}; })
        .method("AddChild",
                [](ui::GComponent &self, std::shared_ptr<GObject> child) {
                    if (!child)
                        throw bind::ScriptError("AddChild: no object to add");
                    self.addChild(child);
                })
        .method("RemoveChild",
                [](ui::GComponent &self, std::shared_ptr<GObject> child) {
                    if (child)
                        self.removeChild(child);
                })
        // The component's controller of that name ("state"), or nil.
        .method("GetController", [](const ui::GComponent &self,
                                    const std::string &name) { return self.getController(name); })
        .readonly(
            "numControllers",
            [](const ui::GComponent &self) { return static_cast<int>(self.controllers().size()); })
        .method("GetControllerAt",
                [](const ui::GComponent &self, int index) -> std::shared_ptr<ui::Controller> {
                    const auto &all = self.controllers();
                    if (index < 0 || index >= static_cast<int>(all.size()))
                        return nullptr;
                    return all[static_cast<std::size_t>(index)];
                });

    using ui::Controller;
    bind::Class<Controller>(L, "UI", "Controller")
        .readonly("name", [](const Controller &self) { return self.name(); })
        .readonly("pageCount", [](const Controller &self) { return self.pageCount(); })
        // Setting a page outside the pages is refused with a warning; the page stays.
        .property(
            "selectedIndex", [](const Controller &self) { return self.selectedIndex(); },
            [](Controller &self, int index) { self.setSelectedIndex(index); })
        .property(
            "selectedPage", [](const Controller &self) { return self.selectedPage(); },
            [](Controller &self, const std::string &page) { self.setSelectedPage(page); })
        .method("GetPageName",
                [](const Controller &self, int index) -> std::optional<std::string> {
                    if (index < 0 || index >= self.pageCount())
                        return std::nullopt;
                    return self.pageName(index);
                })
        // The handler is called with the controller after every selection; the id removes it.
        .method("AddChangeHandler",
                [](std::shared_ptr<Controller> self, bind::LuaFunction function) {
                    return addChangeHandler(self, std::move(function));
                })
        .method("RemoveChangeHandler",
                [](Controller &self, int id) { self.onChanged().remove(id); })
        .method("ClearChangeHandlers", [](Controller &self) { self.onChanged().clear(); });

    bind::Class<ui::InputEvent>(L, "UI", "InputEvent")
        .readonly("x", [](const ui::InputEvent &self) { return self.x; })
        .readonly("y", [](const ui::InputEvent &self) { return self.y; })
        .readonly("isDoubleClick", [](const ui::InputEvent &self) { return self.isDoubleClick; });

    // What a click handler is called with; Game.Utils.IsDoubleClick(context) reads it.
    bind::Class<ui::EventContext>(L, "UI", "EventContext")
        .readonly("sender",
                  [](const ui::EventContext &self) { return AnyObject{self.sender.lock()}; })
        .readonly("inputEvent", [](const ui::EventContext &self) { return self.inputEvent; });

    bind::Class<ui::GRoot>(L, "UI", "Root")
        .base<ui::GComponent>()
        .func("Get", [] { return UIToolkitHost::toolkit().rootPtr(); })
        .method("ClickAt", [](ui::GRoot &self, float x, float y) { return self.clickAt(x, y); })
        // A press and a release as the player's pointer makes them (root pixels): in a window
        // they go through its event queue and are read in the next frame, true then; without
        // one they reach the UI at once, false. The release clicks what the press went down on.
        .method("PointerDown",
                [](ui::GRoot &, float x, float y) {
                    return UIToolkitHost::toolkit().pointer().post(ui::PointerInput::Kind::Down, x,
                                                                   y);
                })
        .method("PointerUp", [](ui::GRoot &, float x, float y) {
            return UIToolkitHost::toolkit().pointer().post(ui::PointerInput::Kind::Up, x, y);
        });

    bind::Class<ui::GButton>(L, "UI", "Button")
        .base<GObject>()
        .property(
            "title", [](const ui::GButton &self) { return self.title(); },
            [](ui::GButton &self, const std::string &title) { self.setTitle(title); })
        // Replaces every click handler by the function; nil clears them.
        .method("SetClick",
                [](ui::GButton &self, bind::LuaFunction function) {
                    if (!function.isAlive())
                        self.clearClick();
                    else
                        self.setClick(clickHandler(std::move(function)));
                })
        .method("AddClick",
                [](ui::GButton &self, bind::LuaFunction function) {
                    if (!function.isAlive())
                        throw bind::ScriptError("AddClick: a function is expected");
                    return self.addClick(clickHandler(std::move(function)));
                })
        .method("RemoveClick", [](ui::GButton &self, int id) { self.removeClick(id); })
        .method("ClearClick", [](ui::GButton &self) { self.clearClick(); })
        .method("FireClick", [](ui::GButton &self) { self.fireClick(); });

    bind::Class<ui::GTextField>(L, "UI", "TextField")
        .base<GObject>()
        .property(
            "text", [](const ui::GTextField &self) { return self.text(); },
            [](ui::GTextField &self, const std::string &text) { self.setText(text); });

    bind::Class<ui::GProgressBar>(L, "UI", "ProgressBar")
        .base<GObject>()
        .property(
            "value", [](const ui::GProgressBar &self) { return self.value(); },
            [](ui::GProgressBar &self, double value) { self.setValue(value); })
        .readonly("min", [](const ui::GProgressBar &self) { return self.min(); })
        .readonly("max", [](const ui::GProgressBar &self) { return self.max(); })
        .method("SetRange",
                [](ui::GProgressBar &self, double min, double max) { self.setRange(min, max); });

    bind::Class<ui::GGraph>(L, "UI", "Graph").base<GObject>();

    bind::Class<ui::GImage>(L, "UI", "Image")
        .base<GObject>()
        // The package picture's name or the texture's asset path it shows.
        .readonly("source", [](const ui::GImage &self) { return self.source(); })
        .readonly(
            "textureWidth",
            [](const ui::GImage &self) { return self.texture() ? self.texture()->width() : 0; })
        .readonly(
            "textureHeight",
            [](const ui::GImage &self) { return self.texture() ? self.texture()->height() : 0; })
        // Shows the texture the resource manager loads for the asset path; false (the image
        // empty) when there is none.
        .method("SetTexture",
                [](ui::GImage &self, const std::string &assetPath) {
                    auto texture = UIToolkitHost::toolkit().packages().loadTexture(assetPath);
                    self.setSource(assetPath);
                    self.setTexture(texture);
                    return texture != nullptr;
                })
        // Shows a texture the script holds (a QR code, a loaded texture); nil empties the image.
        .method("ShowTexture",
                [](ui::GImage &self, std::shared_ptr<engine::Texture> texture) {
                    self.setSource(texture ? texture->name : std::string());
                    self.setTexture(
                        texture ? std::shared_ptr<const engine::Image>(texture, &texture->image)
                                : nullptr);
                })
        // Its alpha fades the picture.
        .property(
            "alpha", [](const ui::GImage &self) { return (self.color() >> 24) / 255.0; },
            [](ui::GImage &self, double alpha) {
                double a = alpha < 0 ? 0 : alpha > 1 ? 1 : alpha;
                self.setColor((self.color() & 0x00FFFFFFu) |
                              static_cast<std::uint32_t>(a * 255 + 0.5) << 24);
            })
        .method("SetSlice", [](ui::GImage &self, int left, int top, int right, int bottom) {
            auto side = [](int v) {
                return static_cast<std::uint16_t>(v < 0 ? 0 : v > 65535 ? 65535 : v);
            };
            self.setSlice({side(left), side(top), side(right), side(bottom)});
        });

    bind::Class<PackageFunctions>(L, "UI", "Package")
        // The added package's name, or nil (with an error in the engine log) when none is found.
        .func("AddPackage",
              [](const std::string &path) -> std::optional<std::string> {
                  auto package = UIToolkitHost::toolkit().packages().addPackage(path);
                  if (!package)
                      return std::nullopt;
                  return package->name();
              })
        .func("RemovePackage",
              [](const std::string &idOrName) {
                  return UIToolkitHost::toolkit().packages().removePackage(idOrName);
              })
        .func("CreateObject",
              [](const std::string &package, const std::string &component) {
                  return AnyObject{
                      UIToolkitHost::toolkit().packages().createObject(package, component)};
              })
        .func("CreateObjectFromURL", [](const std::string &url) {
            return AnyObject{UIToolkitHost::toolkit().packages().createObjectFromURL(url)};
        });
}
