/*
 * Steps a FrameLoop by hand, one step() per frame, and checks when a scene's components are
 * created, started, updated, paused, told to quit and freed. The usual pattern is that Recorder
 * components append "<name>.<call>" to a Journal owned by the test, which then compares the whole
 * journal, so an extra or misplaced call fails just like a missing one. Clearing the journal
 * limits the next comparison to what follows. Recorders hold the journal by reference, so it is
 * declared before the loop and outlives the components in the loop's scene.
 */
#include "EngineTestSupport.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace velmor::engine {
namespace {

using test::LogCapture;
using test::Recorder;
using Journal = std::vector<std::string>;

// Position of the first entry equal to `entry`, or -1.
int indexOf(const Journal &journal, const std::string &entry) {
    // Index 0 is a valid hit, so callers have to test the result with >= 0 and not for truth.
    auto it = std::find(journal.begin(), journal.end(), entry);
    return it == journal.end() ? -1 : static_cast<int>(it - journal.begin());
}

// Each call makes a new clock, so no two loops share one.
std::shared_ptr<ManualClock> manualClock() {
    return std::make_shared<ManualClock>();
}

TEST(ComponentTest, EveryComponentOfTheSceneIsCreatedBeforeAnyStarts) {
    Journal journal;
    FrameLoop loop(manualClock());
    auto &boot = loop.scene().createGameObject("boot");
    auto &other = loop.scene().createGameObject("other");
    // The additions alternate between the objects on purpose. The expected order a, b, c is the
    // order of addition across the scene; grouping by object would give a, c, b.
    boot.addComponent<Recorder>(journal, "a");
    other.addComponent<Recorder>(journal, "b");
    boot.addComponent<Recorder>(journal, "c");
    // awake runs inside addComponent, so the journal already has these entries before the first
    // frame.
    EXPECT_EQ(journal, (Journal{"a.awake", "b.awake", "c.awake"}));

    loop.step();
    EXPECT_EQ(journal,
              (Journal{"a.awake", "b.awake", "c.awake", "a.start", "b.start", "c.start", "a.update",
                       "b.update", "c.update", "a.lateUpdate", "b.lateUpdate", "c.lateUpdate"}));
}

TEST(ComponentTest, ComponentAddedDuringUpdateStartsInTheNextFrame) {
    // Adds a component while the loop is in the middle of its update pass.
    struct Spawner : Recorder {
        using Recorder::Recorder;
        void update() override {
            Recorder::update();
            // Without the flag every update would add another component, and the second frame
            // would show a further "late.awake".
            if (!spawned) {
                spawned = true;
                gameObject().addComponent<Recorder>(journal(), "late");
            }
        }
        bool spawned = false;
    };
    Journal journal;
    FrameLoop loop(manualClock());
    loop.scene().createGameObject("o").addComponent<Spawner>(journal, "s");
    loop.step();
    // The new component wakes at once, between the spawner's update and late update, but gets no
    // start, update or late update in this frame.
    EXPECT_EQ(journal, (Journal{"s.awake", "s.start", "s.update", "late.awake", "s.lateUpdate"}));
    journal.clear();
    loop.step();
    // "late.start" comes ahead of "s.update" because pending starts run before the frame's
    // updates.
    EXPECT_EQ(journal, (Journal{"late.start", "s.update", "late.update", "s.lateUpdate",
                                "late.lateUpdate"}));
}

TEST(ComponentTest, DestroyedComponentGoesAtTheEndOfTheFrame) {
    struct SelfDestroying : Recorder {
        using Recorder::Recorder;
        void update() override {
            // Recorded before the component marks itself, so "d.update" is in the journal even
            // though the late update is skipped.
            Recorder::update();
            destroy();
        }
    };
    Journal journal;
    FrameLoop loop(manualClock());
    auto &object = loop.scene().createGameObject("o");
    object.addComponent<SelfDestroying>(journal, "d");
    object.addComponent<Recorder>(journal, "keep");
    loop.step();
    // Marked during update: its late update no longer runs, its onDestroy runs after the other's
    // late update.
    EXPECT_EQ(journal, (Journal{"d.awake", "keep.awake", "d.start", "keep.start", "d.update",
                                "keep.update", "keep.lateUpdate", "d.destroy"}));
    // By the time step() returns the object no longer lists the component, so lookups by type miss
    // it too.
    EXPECT_EQ(object.components().size(), 1u);
    EXPECT_EQ(object.getComponent<SelfDestroying>(), nullptr);
    journal.clear();
    loop.step();
    EXPECT_EQ(journal, (Journal{"keep.update", "keep.lateUpdate"}));
}

TEST(ComponentTest, DestroyedObjectTakesItsComponentsAndChildren) {
    Journal journal;
    FrameLoop loop(manualClock());
    auto &parent = loop.scene().createGameObject("parent");
    auto &child = loop.scene().createGameObject("child");
    // This link is the only tie between the two objects; the test destroys just the parent and
    // expects the child to follow.
    child.setParent(&parent);
    parent.addComponent<Recorder>(journal, "p");
    child.addComponent<Recorder>(journal, "c");
    loop.scene().createGameObject("bystander").addComponent<Recorder>(journal, "b");
    loop.step();
    parent.destroy();
    // A marked object is hidden from find() at once, although it is freed only at the end of the
    // next step.
    EXPECT_EQ(loop.scene().find("parent"), nullptr);
    journal.clear();
    loop.step();
    // Neither marked object is updated again. Their onDestroy calls follow the bystander's late
    // update, the parent's before the child's.
    EXPECT_EQ(journal, (Journal{"b.update", "b.lateUpdate", "p.destroy", "c.destroy"}));
    EXPECT_EQ(loop.scene().objects().size(), 1u);
    EXPECT_EQ(loop.scene().componentCount(), 1);
}

// Destroys another object when it is freed, as a holder of a graph node's own object does.
class DestroysOnFree : public Component {
public:
    explicit DestroysOnFree(GameObject &other) : _other(other) {}
    // Runs while the scene is freeing objects. The other object must still exist at that moment,
    // as only a reference to it is kept.
    ~DestroysOnFree() override { _other.destroy(); }

private:
    GameObject &_other;
};

// The holder is freed at the end of the second step, and its destructor marks "other" during that
// very pass. The new mark must neither be lost nor cut short: "other" is freed one step later,
// with its onDestroy.
TEST(ComponentTest, AnObjectMarkedWhileTheSceneFreesStillHearsOfIt) {
    Journal journal;
    FrameLoop loop(manualClock());
    auto &scene = loop.scene();
    auto &first = scene.createGameObject("first");
    auto &holder = scene.createGameObject("holder");
    auto &other = scene.createGameObject("other");
    other.addComponent<Recorder>(journal, "o");
    holder.addComponent<DestroysOnFree>(other);
    loop.step();
    // Marked as well, so that the scene has two objects to free in the pass during which "other"
    // gets its mark.
    first.destroy();
    holder.destroy();
    journal.clear();
    loop.step();
    EXPECT_EQ(scene.find("holder"), nullptr);
    EXPECT_EQ(scene.find("other"), nullptr);
    // "other" was updated before the holder was freed, and it is hidden from find() by now, but
    // its onDestroy has not run yet.
    EXPECT_EQ(journal, (Journal{"o.update", "o.lateUpdate"}));
    loop.step();
    // The journal was not cleared, so this step added only "o.destroy": a marked object gets no
    // more updates.
    EXPECT_EQ(journal, (Journal{"o.update", "o.lateUpdate", "o.destroy"}));
    EXPECT_TRUE(scene.objects().empty());
    EXPECT_EQ(scene.componentCount(), 0);
}

TEST(ComponentTest, PauseAndResumeReachStartedComponentsOnlyOnChange) {
    Journal journal;
    FrameLoop loop(manualClock());
    loop.scene().createGameObject("o").addComponent<Recorder>(journal, "a");
    // This frame starts the component; the pause calls below are for started ones.
    loop.step();
    journal.clear();
    loop.setPaused(true);
    // Repeats the current state and so adds no second "a.pause". The calls arrive inside
    // setPaused, without a step.
    loop.setPaused(true);
    loop.setPaused(false);
    EXPECT_EQ(journal, (Journal{"a.pause", "a.resume"}));
}

TEST(ComponentTest, QuitCallsQuitOnAllThenDestroysAll) {
    Journal journal;
    FrameLoop loop(manualClock());
    loop.scene().createGameObject("o").addComponent<Recorder>(journal, "a");
    loop.scene().createGameObject("p").addComponent<Recorder>(journal, "b");
    loop.step();
    journal.clear();
    // Only asks for the end. The next step still runs its updates and late updates, then calls
    // quit on both components before the first destroy.
    loop.requestQuit();
    EXPECT_FALSE(loop.step());
    EXPECT_TRUE(loop.hasQuit());
    EXPECT_EQ(journal, (Journal{"a.update", "b.update", "a.lateUpdate", "b.lateUpdate", "a.quit",
                                "b.quit", "a.destroy", "b.destroy"}));
    // Stepping after the quit is allowed and does nothing: the journal keeps its 8 entries, four
    // from the frame, two quits and two destroys.
    EXPECT_FALSE(loop.step());
    EXPECT_EQ(journal.size(), 8u);
}

TEST(ComponentTest, ApplicationQuitActsOnTheCurrentLoop) {
    Journal journal;
    FrameLoop loop(manualClock());
    // Application::Quit() takes no loop, so the loop has to be registered as the current one from
    // its construction on.
    EXPECT_EQ(FrameLoop::current(), &loop);
    struct Quitter : Component {
        void update() override { Application::Quit(); }
    };
    loop.scene().createGameObject("o").addComponent<Quitter>();
    // The quit requested during the first update takes effect in the same step, which is why the
    // frame count stays at 1.
    EXPECT_FALSE(loop.step());
    EXPECT_EQ(loop.time().frameCount, 1);
}

TEST(ComponentTest, MessagesReachHandlersByMethodName) {
    struct Receiver : Component {
        // Handlers are registered in awake, which addComponent calls, so messages get through
        // before any frame has run.
        void awake() override {
            addMessageHandler("OnShareAction",
                              [this](const std::string &t) { got += "share:" + t; });
            addMessageHandler("OnAuth", [this](const std::string &t) { got += "auth:" + t; });
        }
        std::string got;
    };
    FrameLoop loop(manualClock());
    auto &object = loop.scene().createGameObject("SDKCallBack");
    auto &receiver = object.addComponent<Receiver>();
    LogCapture log;
    EXPECT_TRUE(loop.scene().sendMessage("SDKCallBack", "OnAuth", "code123"));
    // An empty text is still delivered; it adds the bare "share:" to the result.
    EXPECT_TRUE(object.sendMessage("OnShareAction", ""));
    EXPECT_EQ(receiver.got, "auth:code123share:");
    EXPECT_TRUE(log.lines.empty());

    EXPECT_FALSE(object.sendMessage("Missing", "x"));
    EXPECT_FALSE(loop.scene().sendMessage("Nobody", "OnAuth", "x"));
    // One warning for the method without a handler and one for the object that does not exist.
    EXPECT_EQ(log.count(LogType::Warning), 2);
    EXPECT_TRUE(log.contains(LogType::Warning, "Missing"));
    EXPECT_EQ(receiver.got, "auth:code123share:");
}

TEST(ComponentTest, ExceptionInACallIsLoggedAndTheFrameGoesOn) {
    struct Throwing : Component {
        void update() override { throw std::runtime_error("boom in update"); }
    };
    Journal journal;
    FrameLoop loop(manualClock());
    auto &object = loop.scene().createGameObject("o");
    // Added ahead of the recorder, so the exception is thrown before the recorder's turn in the
    // same update pass.
    object.addComponent<Throwing>();
    object.addComponent<Recorder>(journal, "after");
    LogCapture log;
    loop.step();
    EXPECT_TRUE(log.contains(LogType::Exception, "boom in update"));
    EXPECT_GE(indexOf(journal, "after.update"), 0);
}

TEST(ComponentTest, GetComponentFindsByTypeAndSceneFindsByName) {
    struct Marker : Component {};
    Journal journal;
    FrameLoop loop(manualClock());
    auto &object = loop.scene().createGameObject("Main");
    auto &recorder = object.addComponent<Recorder>(journal, "r");
    EXPECT_EQ(object.getComponent<Recorder>(), &recorder);
    EXPECT_EQ(object.getComponent<Marker>(), nullptr);
    EXPECT_EQ(loop.scene().find("Main"), &object);
    // Names are matched with regard to case.
    EXPECT_EQ(loop.scene().find("main"), nullptr);
    EXPECT_EQ(&recorder.gameObject(), &object);
    EXPECT_EQ(&recorder.loop(), &loop);
}

TEST(ComponentTest, SceneLoadedListenersHearTheIndexUntilUnsubscribed) {
    FrameLoop loop(manualClock());
    std::vector<int> heard;
    // The id is what ends the subscription later; index 1 is announced after that and must not be
    // heard.
    int id = loop.scene().subscribeLoaded([&](int index) { heard.push_back(index); });
    loop.scene().notifyLoaded(0);
    loop.scene().unsubscribeLoaded(id);
    loop.scene().notifyLoaded(1);
    EXPECT_EQ(heard, (std::vector<int>{0}));
}

TEST(ComponentTest, LifeTokensExpireWhenFreedNotWhenMarked) {
    // Records, from its destructor, whether its own and its object's tokens had expired.
    struct Watcher : Component {
        // The results go to variables of the test because the component itself is gone when they
        // are read.
        Watcher(bool &ownGone, bool &objectGone) : _own(ownGone), _object(objectGone) {}
        ~Watcher() override {
            // The Component base is still intact while this destructor runs, so the token can be
            // asked for; it reads as expired only if it was dropped before the destructor was
            // entered.
            _own = lifeToken().expired();
            _object = gameObject().lifeToken().expired();
        }
        bool &_own, &_object;
    };
    FrameLoop loop(manualClock());
    auto &object = loop.scene().createGameObject("o");
    bool ownGone = false, objectGone = false;
    auto &single = object.addComponent<Watcher>(ownGone, objectGone);
    std::weak_ptr<void> singleLife = single.lifeToken();
    std::weak_ptr<void> objectLife = object.lifeToken();
    ASSERT_FALSE(singleLife.expired());

    single.destroy();
    EXPECT_FALSE(singleLife.expired()) << "still usable until the end of the frame";
    loop.step();
    EXPECT_TRUE(singleLife.expired());
    EXPECT_TRUE(ownGone) << "expired before its destructor ran";
    EXPECT_FALSE(objectGone);
    EXPECT_FALSE(objectLife.expired());

    auto &second = object.addComponent<Watcher>(ownGone, objectGone);
    std::weak_ptr<void> secondLife = second.lifeToken();
    // The first watcher left ownGone true, so both flags are reset to make the later checks speak
    // for the second watcher alone.
    ownGone = objectGone = false;
    object.destroy();
    EXPECT_FALSE(objectLife.expired());
    loop.step();
    EXPECT_TRUE(objectLife.expired());
    EXPECT_TRUE(secondLife.expired());
    EXPECT_TRUE(ownGone);
    EXPECT_TRUE(objectGone) << "the object's token goes before its components are freed";
}

} // namespace
} // namespace velmor::engine
