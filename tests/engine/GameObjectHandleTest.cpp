#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"

#include <gtest/gtest.h>

#include <memory>

namespace velmor::engine {
namespace {

TEST(GameObjectHandleTest, ReadsAsNullOnceTheObjectIsDestroyed) {
    FrameLoop loop(std::make_shared<ManualClock>());
    auto &object = loop.scene().createGameObject("held");
    GameObjectHandle handle(&object);
    std::weak_ptr<void> token = object.lifeToken();
    EXPECT_EQ(handle.get(), &object);

    loop.step();
    EXPECT_EQ(handle.get(), &object); // nothing happened to it

    object.destroy();
    // Marked: still in memory until the end of the frame, but no longer to be used.
    EXPECT_EQ(handle.get(), nullptr);
    EXPECT_FALSE(token.expired());
    loop.step();
    EXPECT_TRUE(token.expired());
    EXPECT_EQ(handle.get(), nullptr);
    EXPECT_FALSE(handle);
}

TEST(GameObjectHandleTest, OutlivesTheWholeScene) {
    GameObjectHandle handle;
    EXPECT_EQ(handle.get(), nullptr);
    {
        FrameLoop loop(std::make_shared<ManualClock>());
        handle = GameObjectHandle(&loop.scene().createGameObject("gone with the loop"));
        EXPECT_TRUE(handle);
    }
    EXPECT_EQ(handle.get(), nullptr);
}

} // namespace
} // namespace velmor::engine
