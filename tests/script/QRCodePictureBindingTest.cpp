// The script table "QRCodePicture" driven from Lua.
#include "MediaScriptFixture.h"

#include <filesystem>

namespace velmor {
namespace {

namespace fs = std::filesystem;
using bind::test::eval;
using bind::test::runError;
using QRCodePictureBindingTest = test::MediaScriptFixture;

// The shared media fixture supplies the bound state, so these calls pass through the same argument
// checks as a real script's.
TEST_F(QRCodePictureBindingTest, QRCodePictureForms) {
    EXPECT_EQ(eval<int>(lua, "QRCodePicture.GenerateQRcode('hello', 64, 64).width"), 64);
    std::string error = runError(lua, "QRCodePicture.GenerateQRcode('', 64, 64)");
    EXPECT_NE(error.find("Found empty contents"), std::string::npos) << error;
    // Three arguments without a callback fit no form of Take. The next call adds one, so it gets
    // as far as the uid and fails on its value.
    error = runError(lua, "QRCodePicture.Take('http://x', 'n', '1')");
    EXPECT_NE(error.find("invalid arguments to method: QRCodePicture.Take"), std::string::npos)
        << error;
    error = runError(lua, "QRCodePicture.Take('http://x', 'n', '../1', function() end)");
    EXPECT_NE(error.find("invalid uid"), std::string::npos) << error;

    // The code covers 10 to 50 on both axes of the 120-wide base. Saving produces the named file
    // plus a "_thumb" companion, both checked below.
    ASSERT_EQ(runError(lua, R"(
        local base = QRCodePicture.GenerateQRcode('base', 120, 120)
        local code = QRCodePicture.GenerateQRcode('top', 40, 40)
        QRCodePicture.CombanitePicture(base, code, 10, 10, 'binding_share.jpg')
    )"),
              "");
    EXPECT_TRUE(fs::exists(test::MediaFiles::dir() / "binding_share.jpg"));
    EXPECT_TRUE(fs::exists(test::MediaFiles::dir() / "binding_share_thumb.jpg"));
}

} // namespace
} // namespace velmor
