// The script class "Hotupdate" as scripts see it in the started shell: both constructor forms,
// the fields and GetLocalVersion. The update itself, driven by a script against the content
// server, is the hot update tests' (tests/update/boot).
#include "StartedShellFixture.h"
#include "update/Hotupdate.h"

using namespace velmor;

namespace {

using HotupdateBindingTest = test::StartedShellFixture;

TEST_F(HotupdateBindingTest, ScriptsSeeTheConstructorFormsAndFields) {
    lua().doString("a = Hotupdate.New('base/x/', Version.New('1.0.0'), Version.New('1.0.1'))\n"
                   "a.AssetName = 'x'; a.HideDetail = true; a.isBuild32lua = true\n");
    EXPECT_EQ(eval<std::string>("a.AssetName"), "x");
    EXPECT_TRUE(eval<bool>("a.HideDetail"));
    EXPECT_TRUE(eval<bool>("a.isBuild32lua"));
    EXPECT_FALSE(eval<bool>("a.Done"));
    EXPECT_EQ(eval<std::string>("a.TextTip"), Hotupdate::TIP_CHECKING);
    try {
        lua().doString("Hotupdate.New('base/x/', '1.0.0', Version.New('1.0.1'))");
        FAIL() << "mixed forms are refused";
    } catch (const bind::LuaError &e) {
        EXPECT_NE(std::string(e.what()).find("invalid arguments to ctor method: Hotupdate.New"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(eval<bool>("Hotupdate.GetLocalVersion('base/nothing/') == nil"));
}

} // namespace
