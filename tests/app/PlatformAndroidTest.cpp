/*
 * Checks how bridge operations turn into named host calls with packed values, and what they answer
 * when no host can be asked. A bridge is added to a scene with its activity and becomes usable
 * after one loop step; the fake activity then records each call and supplies prepared results. The
 * iOS counterpart is covered by a short test of its static room id.
 */
#include "app/PlatformAndroid.h"
#include "app/FakeActivity.h"
#include "app/PlatformIOS.h"
#include "engine/FrameLoop.h"
#include "engine/GameObject.h"

#include <gtest/gtest.h>

using namespace velmor;
using velmor::engine::BridgeValue;
using velmor::test::FakeActivity;

namespace {

class PlatformAndroidTest : public ::testing::Test {
protected:
    // A null activity is allowed and stands for running without a host.
    PlatformAndroid &make(std::shared_ptr<FakeActivity> activity) {
        return loop.scene()
            .createGameObject("PlatformAndroid")
            .addComponent<PlatformAndroid>(std::move(activity));
    }
    engine::FrameLoop loop;
};

TEST_F(PlatformAndroidTest, WithoutAnActivityEveryOperationGivesItsDefault) {
    PlatformAndroid &bridge = make(nullptr);
    loop.step();
    EXPECT_EQ(PlatformAndroid::Instance, &bridge);
    EXPECT_FLOAT_EQ(bridge.GetBatteryLevel(), 100.0f);
    EXPECT_EQ(bridge.GetRoomID(), "");
    bridge.ShareLink(1, "{}");
    bridge.WXLogin();
    EXPECT_FALSE(bridge.hasActivity());
}

TEST_F(PlatformAndroidTest, BeforeItStartsTheActivityIsNotUsed) {
    auto activity = std::make_shared<FakeActivity>();
    activity->results["__getBattery"] = 20.0f;
    // The activity is given at creation but is consulted only after the step, so 100 is the
    // default and 20 the host's answer.
    PlatformAndroid &bridge = make(activity);
    EXPECT_FLOAT_EQ(bridge.GetBatteryLevel(), 100.0f);
    EXPECT_TRUE(activity->calls.empty());
    loop.step();
    EXPECT_FLOAT_EQ(bridge.GetBatteryLevel(), 20.0f);
}

TEST_F(PlatformAndroidTest, EachOperationCallsItsMethodWithItsValues) {
    auto activity = std::make_shared<FakeActivity>();
    activity->results["__getBattery"] = 57.9f;
    activity->results["__getRoomID"] = std::string("room-7");
    PlatformAndroid &bridge = make(activity);
    loop.step();
    bridge.SetAppInfo(std::string("wxid"));
    bridge.SetAppInfo(std::nullopt);
    bridge.UpdateApp("/tmp/app.apk");
    bridge.ShareLink(3, "{\"t\":1}");
    bridge.WXLogin();
    bridge.CopyTextToClipboard("copy me");
    EXPECT_FLOAT_EQ(bridge.GetBatteryLevel(), 57.9f);
    EXPECT_EQ(bridge.GetRoomID(), "room-7");

    using V = std::vector<BridgeValue>;
    // Listed in the order of the calls above. An absent app id travels as an empty value, and the
    // bridge adds arguments of its own: the action name for sharing, and 1 with an empty text for
    // sign-in.
    const std::vector<FakeActivity::Call> expected = {
        {"__setapk", V{std::string("wxid")}},
        {"__setapk", V{std::monostate{}}},
        {"__installApk", V{std::string("/tmp/app.apk")}},
        {"__shareLink", V{3, std::string("{\"t\":1}"), std::string("OnShareAction")}},
        {"__auth", V{1, std::string()}},
        {"__copyTextToClipboard", V{std::string("copy me")}},
        {"__getBattery", V{}},
        {"__getRoomID", V{}},
    };
    // Stops the test on a mismatch, because the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(activity->calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].method);
        EXPECT_EQ(activity->calls[i].method, expected[i].method);
        EXPECT_EQ(activity->calls[i].args, expected[i].args);
    }
}

TEST(PlatformIOSTest, ARoomIdIsHandedOutOnce) {
    engine::FrameLoop loop;
    auto &ios = loop.scene().createGameObject("ios").addComponent<PlatformIOS>();
    EXPECT_EQ(PlatformIOS::Instance, &ios);
    // Reading the id also clears it, so the second read gives an empty text.
    ios.InsertRoom("8821");
    EXPECT_EQ(PlatformIOS::GetRoomID(), "8821");
    EXPECT_EQ(PlatformIOS::GetRoomID(), "");
}

} // namespace
