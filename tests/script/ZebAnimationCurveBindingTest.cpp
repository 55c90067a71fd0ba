// The script class "ZebAnimationCurve" as scripts see it in the started shell.
#include "StartedShellFixture.h"

using namespace velmor;

namespace {

using ZebAnimationCurveBindingTest = test::StartedShellFixture;

TEST_F(ZebAnimationCurveBindingTest, ANewAnimationCurveRisesStraightFromZeroToOne) {
    lua().doString("curve = ZebAnimationCurve.New().animationCurve");
    EXPECT_EQ(eval<int>("curve.length"), 2);
    // With keys at 0 and 1, a straight line means that the value equals the time at the points in
    // between as well.
    for (double t : {0.0, 0.25, 0.5, 1.0}) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(eval<double>("curve:Evaluate(" + std::to_string(t) + ")"), t, 1e-6);
    }
    // Outside the keys the curve holds its end values: 1 after the last key, 0 before the first.
    EXPECT_NEAR(eval<double>("curve:Evaluate(2)"), 1.0, 1e-6);
    EXPECT_NEAR(eval<double>("curve:Evaluate(-1)"), 0.0, 1e-6);
    lua().doString(R"(
        asset = ZebAnimationCurve.New()
        local flat = Engine.AnimationCurve.New()
        flat:AddKey(0, 3)
        asset.animationCurve = flat
    )");
    // A curve with one key is constant, so 3 at 0.5 proves that the assigned curve replaced the
    // default, which would give 0.5.
    EXPECT_NEAR(eval<double>("asset.animationCurve:Evaluate(0.5)"), 3.0, 1e-6);
    EXPECT_NE(runError("ZebAnimationCurve.New(1)")
                  .find("invalid arguments to ctor method: ZebAnimationCurve.New"),
              std::string::npos);
    EXPECT_TRUE(eval<bool>("ZebAnimationCurve.New() ~= ZebAnimationCurve.New()"));
}

} // namespace
