// The script table "Voice" driven from Lua: its members, and a recording that reaches the
// script and plays back from the cache.
#include "MediaScriptFixture.h"

#include "engine/Clock.h"
#include "engine/Microphone.h"

namespace velmor {
namespace {

using bind::test::eval;
using bind::test::runError;
using VoiceBindingTest = test::MediaScriptFixture;

TEST_F(VoiceBindingTest, VoiceMembers) {
    EXPECT_EQ(eval<int>(lua, "Voice.SamplingRate"), 8000);
    EXPECT_EQ(
        runError(lua, "Voice.VoiceUpload = 'http://up'; Voice.VoiceDownload = 'http://down/'"), "");
    EXPECT_EQ(Voice::VoiceUpload, "http://up");
    EXPECT_EQ(eval<std::string>(lua, "Voice.VoiceDownload"), "http://down/");
    // No microphone: nothing recorded, the callback never runs.
    EXPECT_FALSE(eval<bool>(lua, "Voice.EndRecord('d', 'u', function() called = true end)"));
    EXPECT_EQ(runError(lua, "Voice.BeginRecord(); Voice.CrealRecord()"), "");
}

TEST_F(VoiceBindingTest, RecordingReachesTheScriptAndPlaysFromTheCache) {
    server.start(0);
    auto clock = std::make_shared<engine::ManualClock>();
    engine::CaptureMicrophone microphone(
        clock, std::make_unique<engine::BufferSource>(std::vector<float>(16000, 0.25f), 8000));
    harness.social().microphone = &microphone;
    Voice::VoiceUpload = server.uploadUrl();

    ASSERT_EQ(runError(lua, "Voice.BeginRecord()"), "");
    clock->advance(1.5);
    ASSERT_TRUE(eval<bool>(lua, "Voice.EndRecord('desk9', '77', function(name) sent = name end)"));
    ASSERT_TRUE(harness.pumpUntil([&] { return eval<bool>(lua, "sent ~= nil"); }));
    EXPECT_TRUE(eval<std::string>(lua, "sent").ends_with("desk977"));
    // The callback was released after its one call.
    EXPECT_GE(lua.collectReleased(), 1);

    ASSERT_EQ(runError(lua, "Voice.DownLoad(sent, function(clip) got = clip end)"), "");
    EXPECT_EQ(eval<int>(lua, "got.samples"), 12000);
    EXPECT_EQ(eval<int>(lua, "got.frequency"), 8000);
    EXPECT_TRUE(eval<bool>(lua, "got.name == sent"));
    harness.social().microphone = nullptr;
}

} // namespace
} // namespace velmor
