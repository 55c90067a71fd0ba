// The UI toolkit as scripts see it, inside the shell's Lua host: a script adds the built-in
// update package, builds the version screen, drives its text, bar and button, and hands a graph
// node to Game.Utils.
#include "lua/ShellFixture.h"
#include "lua/UIToolkitHost.h"
#include "ui/GButton.h"
#include "ui/GGraph.h"
#include "ui/GImage.h"
#include "ui/GProgressBar.h"
#include "ui/GTextField.h"
#include "ui/UIToolkit.h"

#include <memory>
#include <string>

using namespace velmor;
using velmor::test::ShellFixture;

namespace {

class UIToolkitBindingTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        toolkit = std::make_unique<ui::UIToolkit>();
        scope = std::make_unique<UIToolkitHost::Scope>(*toolkit);
        writeScript("Main.lua", "function Main() end");
        createApp().StartGame();
        app->buildApp = false;
    }
    void TearDown() override {
        scope.reset();
        ShellFixture::TearDown();
        toolkit.reset();
    }

    // The script's view, once it has added it to the root.
    std::shared_ptr<ui::GComponent> shownView() const {
        auto &root = toolkit->root();
        return root.numChildren() ? std::dynamic_pointer_cast<ui::GComponent>(
                                        root.getChildAt(root.numChildren() - 1))
                                  : nullptr;
    }

    std::unique_ptr<ui::UIToolkit> toolkit;
    std::unique_ptr<UIToolkitHost::Scope> scope;
};

TEST_F(UIToolkitBindingTest, AScriptDrivesTheVersionScreen) {
    lua().doString(R"(
        packageName = UI.Package.AddPackage("base/embed/ui/Hotupdate")
        view = UI.Package.CreateObjectFromURL("ui://Hotupdate/Version")
        UI.Root.Get():AddChild(view)
        info = view:GetChild("tex_info")
        info.text = "Checking 1.2.3"
        bar = view:GetChild("pb_progress")
        bar.value = 42.5
        clicks = 0
        view:GetChild("btn_ok"):SetClick(function() clicks = clicks + 1 end)
    )");
    EXPECT_EQ(eval<std::string>("packageName"), "Hotupdate");
    EXPECT_EQ(eval<std::string>("info.text"), "Checking 1.2.3");
    EXPECT_DOUBLE_EQ(eval<double>("bar.value"), 42.5);
    EXPECT_FALSE(eval<bool>("view:GetChild('no_such_child') ~= nil"));
    // Children come as their own kind, the same object each time.
    EXPECT_EQ(eval<std::string>("tostring(view):sub(1, 16)"), "UI.Component: 0x");
    EXPECT_EQ(eval<std::string>("tostring(bar):sub(1, 18)"), "UI.ProgressBar: 0x");
    EXPECT_TRUE(eval<bool>("rawequal(view:GetChild('btn_ok'), view:GetChild('btn_ok'))"));

    // What the script set is what the toolkit holds.
    auto view = shownView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getChildAs<ui::GTextField>("tex_info")->text(), "Checking 1.2.3");
    EXPECT_DOUBLE_EQ(view->getChildAs<ui::GProgressBar>("pb_progress")->value(), 42.5);

    // A press on the button, through the root, runs the script's handler.
    auto ok = view->getChildAs<ui::GButton>("btn_ok");
    ASSERT_NE(ok, nullptr);
    // The button shows on the tip page of the screen's "state" controller.
    view->getController("state")->setSelectedIndex(1);
    ASSERT_TRUE(ok->shown());
    float x = view->x() + ok->x() + ok->width() / 2;
    float y = view->y() + ok->y() + 3;
    ASSERT_TRUE(toolkit->root().clickAt(x, y));
    EXPECT_EQ(eval<int>("clicks"), 1);
    ok->fireClick();
    EXPECT_EQ(eval<int>("clicks"), 2);

    // Replacing the handler drops the old one; nil clears them all.
    lua().doString("view:GetChild('btn_ok'):SetClick(function() clicks = clicks + 100 end)");
    EXPECT_EQ(ok->clickHandlerCount(), 1u);
    ok->fireClick();
    EXPECT_EQ(eval<int>("clicks"), 102);
    lua().doString("view:GetChild('btn_ok'):SetClick(nil)");
    EXPECT_EQ(ok->clickHandlerCount(), 0u);
    ok->fireClick();
    EXPECT_EQ(eval<int>("clicks"), 102);

    EXPECT_TRUE(eval<bool>("UI.Package.RemovePackage('Hotupdate')"));
    EXPECT_FALSE(eval<bool>("UI.Package.RemovePackage('Hotupdate')"));
    EXPECT_FALSE(eval<bool>("UI.Package.CreateObjectFromURL('ui://Hotupdate/Version') ~= nil"));
}

TEST_F(UIToolkitBindingTest, AHandlerErrorGoesToTheEngineLog) {
    lua().doString(R"(
        UI.Package.AddPackage("base/embed/ui/Hotupdate")
        ok = UI.Package.CreateObjectFromURL("ui://Hotupdate/Version"):GetChild("btn_ok")
        ok:SetClick(function() error("handler broke") end)
    )");
    lua().doString("ok:FireClick()");
    EXPECT_TRUE(logged("handler broke"));
}

TEST_F(UIToolkitBindingTest, WrongArgumentsGiveTheBindingLayersErrors) {
    lua().doString(R"(
        UI.Package.AddPackage("base/embed/ui/Hotupdate")
        view = UI.Package.CreateObjectFromURL("ui://Hotupdate/Version")
    )");
    std::string error = runError("view:GetChild('tex_info').text = {}");
    EXPECT_NE(error.find("bad argument #2 to 'text' (string expected, got table)"),
              std::string::npos)
        << error;
    error = runError("view:GetChild('btn_ok'):SetClick(5)");
    EXPECT_NE(error.find("bad argument #2 to 'SetClick' (function expected, got number)"),
              std::string::npos)
        << error;
    error = runError("UI.Package.CreateObjectFromURL()");
    EXPECT_NE(error.find("no overload for method takes '0' arguments"), std::string::npos) << error;
    // A text field does not answer to the button's members.
    error = runError("view:GetChild('tex_info'):SetClick(function() end)");
    EXPECT_NE(error.find("SetClick"), std::string::npos) << error;
}

TEST_F(UIToolkitBindingTest, AGraphNodeReachesSetNativeObject) {
    auto graph = ui::GGraph::create();
    graph->setName("model");
    toolkit->root().addChild(graph);
    lua().doString("model = UI.Root.Get():GetChild('model')");
    EXPECT_EQ(eval<std::string>("model.name"), "model");
    // The graph arrives as a graph node: the call gets as far as looking for the template.
    std::string error = runError("Game.Utils.SetNativeObject(model, 'Prefab/NoSuchModel')");
    EXPECT_NE(error.find("SetNativeObject: no object template at \"Prefab/NoSuchModel\""),
              std::string::npos)
        << error;

    auto text = ui::GTextField::create();
    text->setName("label");
    toolkit->root().addChild(text);
    error = runError(
        "Game.Utils.SetNativeObject(UI.Root.Get():GetChild('label'), 'Prefab/NoSuchModel')");
    EXPECT_NE(error.find("SetNativeObject: \"label\" is not a graph node"), std::string::npos)
        << error;
}

// A click handler gets the event's context: Game.Utils.IsDoubleClick tells a second press soon
// after the first on the same button, the sender is the button, the input has the press's place.
TEST_F(UIToolkitBindingTest, ClickHandlersGetTheEventContextForIsDoubleClick) {
    double now = 100;
    toolkit->root().setClock([&] { return now; });
    lua().doString(R"(
        UI.Package.AddPackage("base/embed/ui/Hotupdate")
        view = UI.Package.CreateObjectFromURL("ui://Hotupdate/Version")
        UI.Root.Get():AddChild(view)
        view:GetController("state").selectedIndex = 1
        doubles = {}
        view:GetChild("btn_ok"):SetClick(function(context)
            doubles[#doubles + 1] = Game.Utils.IsDoubleClick(context)
            sender = context.sender.name
            pressX = context.inputEvent.x
        end)
    )");
    auto view = shownView();
    ASSERT_TRUE(view);
    auto ok = view->getChildAs<ui::GButton>("btn_ok");
    auto [x, y] = ok->localToRoot(ok->width() / 2, ok->height() / 2);
    struct Press {
        double at;
        bool isDouble;
    };
    // A third press soon after a double click starts a new sequence.
    const Press presses[] = {{0, false}, {0.2, true}, {0.3, false}, {1.5, false}, {1.6, true}};
    int n = 0;
    for (const Press &p : presses) {
        SCOPED_TRACE(++n);
        now = 100 + p.at;
        ASSERT_TRUE(toolkit->root().clickAt(x, y));
        EXPECT_EQ(eval<bool>("doubles[" + std::to_string(n) + "]"), p.isDouble);
    }
    EXPECT_EQ(eval<std::string>("sender"), "btn_ok");
    EXPECT_FLOAT_EQ(eval<float>("pressX"), x);
    // A press made in code is never a double click.
    ok->fireClick();
    ok->fireClick();
    EXPECT_FALSE(eval<bool>("doubles[#doubles]"));
}

TEST_F(UIToolkitBindingTest, AScriptPressesAButtonWithThePointerAtItsPlaceOnTheRoot) {
    lua().doString(R"(
        UI.Package.AddPackage("base/embed/ui/Hotupdate")
        view = UI.Package.CreateObjectFromURL("ui://Hotupdate/Version")
        UI.Root.Get():AddChild(view)
        view:GetController("state").selectedIndex = 1
        clicks = 0
        ok = view:GetChild("btn_ok")
        ok:SetClick(function(context) clicks = clicks + 1; pressX = context.inputEvent.x end)
        at = ok:LocalToRoot(ok.width / 2, ok.height / 2)
    )");
    auto ok = shownView()->getChildAs<ui::GButton>("btn_ok");
    ASSERT_TRUE(ok);
    auto [x, y] = ok->localToRoot(ok->width() / 2, ok->height() / 2);
    EXPECT_FLOAT_EQ(eval<float>("at[1]"), x);
    EXPECT_FLOAT_EQ(eval<float>("at[2]"), y);

    // No window: the press reaches the UI at once, held until the release clicks.
    EXPECT_FALSE(eval<bool>("UI.Root.Get():PointerDown(at[1], at[2])"));
    EXPECT_TRUE(ok->pressed());
    EXPECT_EQ(eval<int>("clicks"), 0);
    EXPECT_FALSE(eval<bool>("UI.Root.Get():PointerUp(at[1], at[2])"));
    EXPECT_EQ(eval<int>("clicks"), 1);
    EXPECT_FLOAT_EQ(eval<float>("pressX"), x);
    // A release away from where the press went down clicks nothing.
    lua().doString("UI.Root.Get():PointerDown(at[1], at[2]); UI.Root.Get():PointerUp(1, 1)");
    EXPECT_EQ(eval<int>("clicks"), 1);

    // With a window the press goes its way (read in a later frame), not to the UI now.
    int routed = 0;
    toolkit->pointer().setRoute([&](ui::PointerInput::Kind, float, float) {
        ++routed;
        return true;
    });
    EXPECT_TRUE(eval<bool>("UI.Root.Get():PointerDown(at[1], at[2])"));
    EXPECT_TRUE(eval<bool>("UI.Root.Get():PointerUp(at[1], at[2])"));
    EXPECT_EQ(routed, 2);
    EXPECT_EQ(eval<int>("clicks"), 1);
}

TEST_F(UIToolkitBindingTest, ScriptsSwitchControllerPagesAndHearTheChanges) {
    lua().doString(R"(
        UI.Package.AddPackage("base/embed/ui/Hotupdate")
        view = UI.Package.CreateObjectFromURL("ui://Hotupdate/Version")
        state = view:GetController("state")
        heard = {}
        id = state:AddChangeHandler(function(c) heard[#heard + 1] = c.selectedIndex end)
    )");
    EXPECT_EQ(eval<std::string>("state.name"), "state");
    EXPECT_EQ(eval<int>("state.pageCount"), 2);
    EXPECT_EQ(eval<std::string>("state:GetPageName(1)"), "tip");
    EXPECT_TRUE(eval<bool>("state:GetPageName(2) == nil"));
    EXPECT_TRUE(eval<bool>("view:GetController('no such') == nil"));
    EXPECT_EQ(eval<int>("view.numControllers"), 1);
    EXPECT_TRUE(eval<bool>("rawequal(view:GetControllerAt(0), state)"));

    auto view =
        std::dynamic_pointer_cast<ui::GComponent>(eval<std::shared_ptr<ui::GObject>>("view"));
    ASSERT_TRUE(view);
    auto ok = view->getChildAs<ui::GButton>("btn_ok");
    EXPECT_FALSE(ok->shown());
    lua().doString("state.selectedIndex = 1");
    EXPECT_TRUE(ok->shown()); // the gear follows the page the script chose
    lua().doString("state.selectedPage = 'normal'");
    EXPECT_FALSE(ok->shown());
    // The toolkit's own change (the boot check's tip) reaches the script's handler too.
    view->getController("state")->setSelectedIndex(1);
    EXPECT_EQ(eval<std::string>("table.concat(heard, ',')"), "1,0,1");
    // A page outside the pages is refused; the page stays.
    lua().doString("state.selectedIndex = 7");
    EXPECT_EQ(eval<int>("state.selectedIndex"), 1);
    lua().doString("state:RemoveChangeHandler(id)");
    lua().doString("state.selectedIndex = 0");
    EXPECT_EQ(eval<int>("state.selectedIndex"), 0);
    EXPECT_EQ(eval<std::string>("table.concat(heard, ',')"), "1,0,1"); // no longer heard
}

TEST_F(UIToolkitBindingTest, AnImageShowsATextureTheScriptNames) {
    auto image = ui::GImage::create();
    image->setName("avatar");
    toolkit->root().addChild(image);
    std::vector<std::string> asked;
    toolkit->packages().setTextureLoader(
        [&](const std::string &path) -> std::shared_ptr<const engine::Image> {
            asked.push_back(path);
            if (path != "textures/face.png")
                return nullptr;
            return std::make_shared<const engine::Image>(12, 8);
        });
    lua().doString(R"(
        avatar = UI.Root.Get():GetChild("avatar")
        found = avatar:SetTexture("textures/face.png")
        avatar.alpha = 0.5
        missing = avatar:SetTexture("textures/none.png")
    )");
    EXPECT_EQ(eval<std::string>("tostring(avatar):sub(1, 12)"), "UI.Image: 0x");
    EXPECT_TRUE(eval<bool>("found"));
    EXPECT_FALSE(eval<bool>("missing"));
    EXPECT_EQ(asked, (std::vector<std::string>{"textures/face.png", "textures/none.png"}));
    EXPECT_EQ(eval<int>("avatar.textureWidth"), 0);
    EXPECT_EQ(eval<std::string>("avatar.source"), "textures/none.png");
    EXPECT_EQ(image->color() >> 24, 128u);
    lua().doString("avatar:SetTexture('textures/face.png')");
    EXPECT_EQ(eval<int>("avatar.textureWidth"), 12);
    EXPECT_EQ(eval<int>("avatar.textureHeight"), 8);
    ASSERT_TRUE(image->texture());
}

TEST_F(UIToolkitBindingTest, WithoutAToolkitScriptsGetAnError) {
    scope.reset();
    UIToolkitHost::install(nullptr); // nor the boot scene's
    std::string error = runError("UI.Package.AddPackage('base/embed/ui/Hotupdate')");
    EXPECT_NE(error.find("no UI toolkit installed"), std::string::npos) << error;
}

} // namespace
