// The script table "TakeScreenShot" driven from Lua.
#include "MediaScriptFixture.h"

namespace velmor {
namespace {

using bind::test::eval;
using bind::test::runError;
using TakeScreenShotBindingTest = test::MediaScriptFixture;

// Take returns before its callback has run, and a single frame is enough to run it. The error list
// is checked too, since a failing callback would not show in runError.
TEST_F(TakeScreenShotBindingTest, ScreenshotCallbackRuns) {
    harness.loop.screen().setSize(64, 36);
    ASSERT_EQ(runError(lua, "TakeScreenShot.Take(function() shot = true end)"), "");
    EXPECT_FALSE(eval<bool>(lua, "shot == true"));
    harness.frames(1);
    EXPECT_TRUE(eval<bool>(lua, "shot == true"));
    EXPECT_TRUE(scriptErrors.empty());
}

} // namespace
} // namespace velmor
