/*
 * Exercises the UI tree without a window: child order and parentage, page gears, relations to the
 * parent's size, design scaling, presses and the native scene objects that graph nodes show.
 * Presses enter at the root through clickAt, which looks from the front child to the back one and
 * converts the point through any content scale. Nodes are held by shared_ptr, so a disposed node
 * can still be inspected by whoever holds it. The graph tests also run a frame loop, since
 * destroying a scene object takes effect in two stages: it is marked at once and freed by a later
 * step.
 */
#include "ui/GComponent.h"

#include "engine/Clock.h"
#include "engine/Debug.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "ui/GButton.h"
#include "ui/GGraph.h"
#include "ui/GRoot.h"
#include "ui/GTextField.h"

#include <gtest/gtest.h>

using namespace velmor::ui;

namespace {

std::shared_ptr<GGraph> named(const char *name) {
    auto g = GGraph::create();
    g->setName(name);
    return g;
}

// Names come out from back to front, so the last one is the topmost child.
std::vector<std::string> order(const GComponent &c) {
    std::vector<std::string> names;
    for (const auto &child : c.children())
        names.push_back(child->name());
    return names;
}

} // namespace

TEST(GComponentTest, IndexZeroGoesBehindAndTopmostInFront) {
    auto root = GRoot::create(100, 100);
    root->addChild(named("game"));
    root->addChildAt(named("update"), 0);
    root->addTopmost(named("console"));
    EXPECT_EQ(order(*root), (std::vector<std::string>{"update", "game", "console"}));
    // Re-adding a child moves it instead of duplicating it.
    root->addTopmost(root->getChild("update"));
    EXPECT_EQ(order(*root), (std::vector<std::string>{"game", "console", "update"}));
    // With "update" gone from slot 0, "game" has moved down from index 1 to 0; indices are not
    // stable across a move.
    EXPECT_EQ(root->getChildIndex(root->getChild("game").get()), 0);
}

TEST(GComponentTest, ChildMovesBetweenParentsAndLeavesOnRemoval) {
    auto a = GComponent::create(), b = GComponent::create();
    auto child = named("x");
    a->addChild(child);
    // Adding to a second parent takes the child out of the first, so a node never sits in both
    // lists.
    b->addChild(child);
    EXPECT_EQ(a->numChildren(), 0);
    EXPECT_EQ(child->parent(), b.get());
    child->removeFromParent();
    EXPECT_EQ(child->parent(), nullptr);
    EXPECT_EQ(b->numChildren(), 0);
    EXPECT_EQ(b->getChild("x"), nullptr);
}

TEST(GComponentTest, DisposeTakesTheTreeDownButHoldersKeepObjects) {
    auto root = GRoot::create();
    auto view = GComponent::create();
    auto text = GTextField::create();
    view->addChild(text);
    root->addChild(view);
    int changes = 0;
    text->onChanged().add([&] { ++changes; });
    // Disposing of the view alone must reach its child and also detach the view from the root. The
    // local pointers keep both objects alive, which is what makes the checks below possible.
    view->dispose();
    EXPECT_TRUE(view->isDisposed());
    EXPECT_TRUE(text->isDisposed());
    EXPECT_EQ(root->numChildren(), 0);
    text->setText("after");
    EXPECT_EQ(changes, 0);
}

TEST(GComponentTest, GearShowsChildOnlyOnItsPages) {
    // Mutes the log while this test asks for a page that does not exist.
    velmor::engine::Debug::setOutput([](auto, auto &) {});
    auto c = GComponent::create();
    auto state = std::make_shared<Controller>("state", std::vector<std::string>{"normal", "tip"});
    c->addController(state);
    auto tip = named("tip");
    // The gear is a bit mask with one bit per page index: 1u << 1 selects page 1, "tip". It is set
    // before the child has a parent, so the controller is looked up by name once the child is
    // added.
    tip->setGear("state", 1u << 1);
    c->addChild(tip);
    EXPECT_FALSE(tip->shown());
    state->setSelectedIndex(1);
    EXPECT_TRUE(tip->shown());
    state->setSelectedPage("normal");
    EXPECT_FALSE(tip->shown());
    state->setSelectedIndex(5); // refused, page stays
    EXPECT_EQ(state->selectedIndex(), 0);
    // The node's own visible flag and the gear must both agree: page 1 would show it, yet it stays
    // hidden.
    tip->setVisible(false);
    state->setSelectedIndex(1);
    EXPECT_FALSE(tip->shown());
    // The output function is static and outlives this test, so the muting one has to be taken out
    // again.
    velmor::engine::Debug::setOutput({});
}

TEST(GComponentTest, RelationsFollowTheParentSize) {
    struct Case {
        const char *name;
        std::uint8_t flags;
        float x, y, w, h;
    };
    // Design: parent 100x50, child at (10, 20) sized 30x10; the parent grows to 200x150.
    const Case cases[] = {
        {"none", RELATION_NONE, 10, 20, 30, 10},
        {"centre x", RELATION_CENTER_X, 60, 20, 30, 10},
        {"centre both", RELATION_CENTER_X | RELATION_CENTER_Y, 60, 70, 30, 10},
        {"stretch", RELATION_WIDTH | RELATION_HEIGHT, 10, 20, 130, 110},
        {"right and bottom", RELATION_RIGHT | RELATION_BOTTOM, 110, 120, 30, 10},
    };
    // The parent grows by 100 each way. Centring moves the child by half of that (10 + 50 = 60, 20
    // + 50 = 70), stretching adds all of it to the size (30 + 100 = 130), and holding on to the
    // right or bottom adds all of it to the position (10 + 100 = 110).
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto parent = GComponent::create();
        parent->setSize(100, 50);
        auto child = named("c");
        child->setPosition(10, 20);
        child->setSize(30, 10);
        // The last two arguments are the parent size the child was designed for. They equal the
        // parent's current size, so the later resize is the whole change to follow.
        child->setRelations(c.flags, 100, 50);
        parent->addChild(child);
        parent->setSize(200, 150);
        EXPECT_EQ(child->x(), c.x);
        EXPECT_EQ(child->y(), c.y);
        EXPECT_EQ(child->width(), c.w);
        EXPECT_EQ(child->height(), c.h);
    }
}

TEST(GComponentTest, FullScreenViewFollowsTheRoot) {
    auto root = GRoot::create(320, 200);
    auto view = GComponent::create();
    view->setFollowParentSize(true);
    root->addChild(view);
    // The size is taken over on joining the root, before any resize happens.
    EXPECT_EQ(view->width(), 320);
    root->setSize(800, 600);
    EXPECT_EQ(view->width(), 800);
    EXPECT_EQ(view->height(), 600);
}

TEST(GComponentTest, ClickAtPressesTheTopmostShownButton) {
    auto root = GRoot::create(100, 100);
    auto under = GButton::create(), over = GButton::create();
    int underClicks = 0, overClicks = 0;
    under->addClick([&] { ++underClicks; });
    over->addClick([&] { ++overClicks; });
    // Both buttons cover the same square, so only the order of adding decides which one is in
    // front.
    for (auto &b : {under, over}) {
        b->setPosition(10, 10);
        b->setSize(20, 20);
        root->addChild(b);
    }
    EXPECT_TRUE(root->clickAt(15, 15));
    EXPECT_EQ(overClicks, 1);
    over->setVisible(false);
    // The square starts at 10 and is 20 wide, so it covers 10 up to but not including 30: 29 hits
    // and 30 misses.
    EXPECT_TRUE(root->clickAt(29, 29));
    EXPECT_EQ(underClicks, 1);
    EXPECT_FALSE(root->clickAt(30, 30)); // just outside
    EXPECT_FALSE(root->clickAt(5, 5));
    // A label over the button lets the press through; a filled panel over it catches it.
    auto label = GTextField::create();
    label->setSize(100, 100);
    root->addChild(label);
    EXPECT_TRUE(root->clickAt(15, 15));
    EXPECT_EQ(underClicks, 2);
    auto panel = GComponent::create();
    panel->setSize(100, 100);
    root->addChild(panel);
    EXPECT_TRUE(root->clickAt(15, 15)); // a bare component is no obstacle
    panel->setBackground(0xFF000000);
    // A background colour turns the panel into an obstacle. The count of 3 below comes from the
    // two presses that got through the label and the bare panel, so this one added nothing.
    EXPECT_FALSE(root->clickAt(15, 15));
    EXPECT_EQ(underClicks, 3);
}

TEST(GButtonTest, SetClickReplacesEveryHandlerEvenFromInsideAHandler) {
    auto button = GButton::create();
    std::vector<std::string> calls;
    button->addClick([&] { calls.push_back("a"); });
    button->addClick([&] { calls.push_back("b"); });
    // The handler replaces itself while it is running. The running call must finish undisturbed
    // and the new handler must wait for the next click; otherwise "second" would be recorded
    // twice.
    button->setClick([&] {
        calls.push_back("first");
        button->setClick([&] { calls.push_back("second"); });
    });
    EXPECT_EQ(button->clickHandlerCount(), 1u);
    button->fireClick();
    button->fireClick();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    button->dispose();
    // Firing a disposed button is allowed and reaches no handler.
    button->fireClick();
    EXPECT_EQ(calls.size(), 2u);
}

TEST(GRootTest, SecondPressSoonOnTheSameButtonIsADoubleClick) {
    auto root = GRoot::create(100, 100);
    double now = 10;
    // The root reads the time through this function, so the test sets the moment of each press and
    // needs no waiting.
    root->setClock([&] { return now; });
    auto a = GButton::create(), b = GButton::create();
    a->setSize(20, 20);
    b->setPosition(50, 0);
    b->setSize(20, 20);
    root->addChild(a);
    root->addChild(b);
    std::vector<bool> doubles;
    for (auto &button : {a, b}) {
        // A raw pointer on purpose: a handler that held the button's own shared_ptr would keep the
        // button alive through itself.
        GButton *self = button.get();
        button->addClick([&doubles, self](const EventContext &context) {
            EXPECT_EQ(context.sender.lock().get(), self);
            doubles.push_back(context.inputEvent.isDoubleClick);
        });
    }
    struct Press {
        float x;
        double at;
    };
    // a, a soon: double; a again: a new sequence; a late: single; b right after a: single;
    // a far from the last press: single.
    for (auto p : {Press{5, 10}, Press{6, 10.2}, Press{5, 10.3}, Press{5, 11}, Press{55, 11.1},
                   Press{5, 11.2}, Press{19, 11.3}}) {
        // The second press comes 0.2 after the first and counts as double. The third comes only
        // 0.1 later but starts over, because the pair is used up. The fourth is 0.7 late. The last
        // follows by 0.1 on the same button, but 14 units away, so distance alone makes it single.
        now = p.at;
        EXPECT_TRUE(root->clickAt(p.x, 5));
    }
    EXPECT_EQ(doubles, (std::vector<bool>{false, true, false, false, false, false, false}));
    // A press made in code is never a double click.
    a->fireClick();
    EXPECT_FALSE(doubles.back());
}

TEST(GGraphTest, PointsAtItsNativeObjectUntilDisposed) {
    // Declared ahead of the graph, so the graph goes first at the end of the test and the scene is
    // still there when it does.
    velmor::engine::FrameLoop loop{std::make_shared<velmor::engine::ManualClock>()};
    auto &prefab = loop.scene().createGameObject("prefab");
    auto graph = GGraph::create();
    EXPECT_EQ(graph->nativeObject(), nullptr);
    graph->setNativeObject(&prefab);
    EXPECT_EQ(graph->nativeObject(), &prefab);
    graph->dispose();
    EXPECT_EQ(graph->nativeObject(), nullptr);
    EXPECT_FALSE(prefab.isDestroyed()); // the scene's object, not the graph's
}

TEST(GGraphTest, ForgetsANativeObjectThatIsDestroyed) {
    velmor::engine::FrameLoop loop{std::make_shared<velmor::engine::ManualClock>()};
    auto &prefab = loop.scene().createGameObject("prefab");
    auto graph = GGraph::create();
    graph->setNativeObject(&prefab);
    // This only marks the object, which stays in memory until the next step, yet the graph must
    // stop handing it out right away.
    prefab.destroy();
    EXPECT_EQ(graph->nativeObject(), nullptr);
    loop.step(); // freed now: the graph must not point at it
    EXPECT_EQ(graph->nativeObject(), nullptr);
    graph->dispose();
}

TEST(GGraphTest, AnAdoptedNativeObjectGoesWithItsNode) {
    velmor::engine::FrameLoop loop{std::make_shared<velmor::engine::ManualClock>()};
    auto &scene = loop.scene();
    auto graph = GGraph::create();

    // Disposed of: the adopted object is destroyed.
    graph->adoptNativeObject(&scene.createGameObject("first"));
    EXPECT_TRUE(graph->ownsNativeObject());
    graph->dispose();
    EXPECT_EQ(graph->nativeObject(), nullptr);
    // The destroyed object is cleared out by the step, so the name is looked up after it.
    loop.step();
    EXPECT_EQ(scene.find("first"), nullptr);

    // Replaced: the earlier adopted object is destroyed, the one pointed at later is not.
    auto other = GGraph::create();
    other->adoptNativeObject(&scene.createGameObject("second"));
    auto &kept = scene.createGameObject("kept");
    // Pointing at another object also ends the ownership: "second" is destroyed, and "kept"
    // remains the scene's own.
    other->setNativeObject(&kept);
    EXPECT_FALSE(other->ownsNativeObject());
    loop.step();
    EXPECT_EQ(scene.find("second"), nullptr);
    // Dropped without dispose: a pointed-at object stays.
    other.reset();
    loop.step();
    EXPECT_EQ(scene.find("kept"), &kept);

    auto third = GGraph::create();
    third->adoptNativeObject(&scene.createGameObject("third"));
    // Adopting the object already held must not run as a replacement, which would destroy the very
    // object the node is to keep.
    third->adoptNativeObject(third->nativeObject()); // the same object again stays
    // Dropped without dispose: an adopted object goes.
    EXPECT_NE(scene.find("third"), nullptr);
    third.reset();
    loop.step();
    EXPECT_EQ(scene.find("third"), nullptr);
}

// Reports through a flag outside the component that onDestroy was called, as the component itself
// is gone by the time the test looks. The flag is held by reference and must outlive that call.
class DestroyProbe : public velmor::engine::Component {
public:
    explicit DestroyProbe(bool &destroyed) : _destroyed(destroyed) {}

protected:
    void onDestroy() override { _destroyed = true; }

private:
    bool &_destroyed;
};

// A component that keeps a graph node alive, as a screen's view does.
class GraphHolder : public velmor::engine::Component {
public:
    explicit GraphHolder(std::shared_ptr<GGraph> graph) : graph(std::move(graph)) {}
    std::shared_ptr<GGraph> graph;
};

TEST(GGraphTest, ANodeFreedWithItsSceneObjectTakesItsAdoptedObjectAlong) {
    velmor::engine::FrameLoop loop{std::make_shared<velmor::engine::ManualClock>()};
    auto &scene = loop.scene();
    auto &before = scene.createGameObject("freed first");
    auto &view = scene.createGameObject("view");
    auto graph = GGraph::create();
    auto &shown = scene.createGameObject("shown");
    bool shownDestroyed = false;
    shown.addComponent<DestroyProbe>(shownDestroyed);
    graph->adoptNativeObject(&shown);
    // Hands over the test's only reference, so the node lives exactly as long as this component
    // holds it.
    view.addComponent<GraphHolder>(std::move(graph));

    // Both go in one frame; the node dies while the scene frees what was marked.
    before.destroy();
    // Freeing the view frees its GraphHolder, which drops the last reference to the node, which in
    // turn destroys "shown". That request arrives while the scene is in the middle of its own
    // clean-up and must not upset it.
    view.destroy();
    loop.step();
    EXPECT_EQ(scene.find("view"), nullptr);
    EXPECT_EQ(scene.find("shown"), nullptr);
    // Marked while the scene was freeing: its components still hear of it, at the next pass.
    loop.step();
    // The lookup by name failed after the first step already, but the component is told only by
    // the second.
    EXPECT_TRUE(shownDestroyed);
    EXPECT_EQ(scene.componentCount(), 0);
    EXPECT_TRUE(scene.objects().empty());
}

TEST(GGraphTest, AnAdoptedObjectOutlivedByItsNodeIsLeftAlone) {
    // Created outside the block so that it outlives the loop, the scene and the object it has
    // adopted.
    auto graph = GGraph::create();
    {
        velmor::engine::FrameLoop loop{std::make_shared<velmor::engine::ManualClock>()};
        graph->adoptNativeObject(&loop.scene().createGameObject("prefab"));
    }
    // The scene's teardown has cleared the pointer, although the node owned the object.
    EXPECT_EQ(graph->nativeObject(), nullptr);
    graph->dispose(); // the scene is gone: nothing to destroy, nothing touched
}

// A component designed at 640x360 shown at other sizes, in each scale mode: the scale, what its
// children see and where its content starts; and a child with relations placed on it.
TEST(GComponentTest, DesignScalingFollowsTheModeOnEveryResize) {
    struct Case {
        const char *name;
        ScaleMode mode;
        float w, h;
        float scale, contentW, contentH, offsetX, offsetY;
    };
    // Fit and Expand use the smaller ratio: 1280x1000 gives min(2, 2.78) = 2. Fit keeps the
    // 640x360 content and centres it, so (1000 - 720) / 2 = 140 is left above. Expand hands the
    // spare room to the content instead: 1000 / 2 = 500 high. At 320x360 the ratio is min(0.5, 1)
    // = 0.5 and the height 360 / 0.5 = 720. MatchWidth and MatchHeight take the ratio of their one
    // side.
    const Case cases[] = {
        {"none keeps pixels", ScaleMode::None, 1280, 720, 1, 1280, 720, 0, 0},
        {"fit, same shape", ScaleMode::Fit, 1280, 720, 2, 640, 360, 0, 0},
        {"fit, taller: bars above and below", ScaleMode::Fit, 1280, 1000, 2, 640, 360, 0, 140},
        {"fit, wider: bars left and right", ScaleMode::Fit, 1600, 720, 2, 640, 360, 160, 0},
        {"expand, taller: more room below", ScaleMode::Expand, 1280, 1000, 2, 640, 500, 0, 0},
        {"expand, smaller", ScaleMode::Expand, 320, 360, 0.5f, 640, 720, 0, 0},
        {"match width", ScaleMode::MatchWidth, 1280, 1000, 2, 640, 500, 0, 0},
        {"match height", ScaleMode::MatchHeight, 1600, 720, 2, 800, 360, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto root = GRoot::create(640, 360);
        auto view = GComponent::create();
        view->setSize(640, 360);
        auto bar = GGraph::create();
        bar->setPosition(40, 290);
        bar->setSize(560, 20);
        view->addChild(bar);
        // In the design the bar leaves 40 on the left and 640 - 600 = 40 on the right, and its top
        // is 360 - 290 = 70 above the bottom edge. The 80 and 70 in the checks below come from
        // these.
        bar->setRelations(RELATION_WIDTH | RELATION_BOTTOM, 640, 360);
        view->setScaleMode(c.mode, 640, 360);
        root->addChild(view);
        // A scaled view fills its parent and follows it; an unscaled one is sized by hand.
        root->setSize(c.w, c.h);
        if (c.mode == ScaleMode::None)
            view->setSize(c.w, c.h);
        EXPECT_EQ(view->width(), c.w);
        EXPECT_FLOAT_EQ(view->contentScale(), c.scale);
        EXPECT_FLOAT_EQ(view->contentWidth(), c.contentW);
        EXPECT_FLOAT_EQ(view->contentHeight(), c.contentH);
        EXPECT_FLOAT_EQ(view->contentOffsetX(), c.offsetX);
        EXPECT_FLOAT_EQ(view->contentOffsetY(), c.offsetY);
        // The bar keeps its margins in content pixels and lands on the root through the scale.
        EXPECT_FLOAT_EQ(bar->width(), c.contentW - 80);
        EXPECT_FLOAT_EQ(bar->y(), c.contentH - 70);
        // A root position is the content offset plus the local position times the scale. For the
        // taller fit that is x = 0 + 40 * 2 = 80 and y = 140 + 290 * 2 = 720.
        auto [x, y] = bar->localToRoot(0, 0);
        EXPECT_FLOAT_EQ(x, c.offsetX + 40 * c.scale);
        EXPECT_FLOAT_EQ(y, c.offsetY + (c.contentH - 70) * c.scale);
        auto [right, bottom] = bar->localToRoot(bar->width(), bar->height());
        // The far corner must stay inside the root in every mode, so scaling can't push the bar
        // off the screen.
        EXPECT_LE(right, c.w);
        EXPECT_LE(bottom, c.h);
    }
}

TEST(GComponentTest, PressesReachButtonsThroughTheScale) {
    auto root = GRoot::create(1280, 720);
    auto view = GComponent::create();
    view->setSize(640, 360);
    auto button = GButton::create();
    button->setPosition(260, 214);
    button->setSize(120, 36);
    int clicks = 0;
    button->setClick([&] { ++clicks; });
    view->addChild(button);
    view->setScaleMode(ScaleMode::Fit, 640, 360);
    root->addChild(view);
    ASSERT_EQ(view->contentScale(), 2);
    // At scale 2 and without an offset the button shows from (520, 428) to (760, 500), so this
    // point misses it. The next press, at (600, 440), maps back to (300, 220) in the view, inside
    // the button.
    EXPECT_FALSE(root->clickAt(300, 220)); // the button's design place, not where it shows
    EXPECT_TRUE(root->clickAt(2 * 300, 2 * 220));
    EXPECT_EQ(clicks, 1);
}
