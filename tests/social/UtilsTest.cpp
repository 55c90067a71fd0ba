#include "social/Utils.h"

#include "social/MediaFiles.h"
#include "social/TimeZone.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace velmor::Game {
namespace {

namespace fs = std::filesystem;

class UtilsTest : public ::testing::Test {
protected:
    void SetUp() override { dir = test::MediaFiles::dir(); }
    fs::path dir;
};

TEST_F(UtilsTest, GetTimeUsesTheLocalTimeZone) {
    {
        test::TimeZone utc("UTC0");
        EXPECT_EQ(Utils::GetTime(0), "1970-01-01 00:00:00");
        EXPECT_EQ(Utils::GetTime(1700000000), "2023-11-14 22:13:20");
    }
    {
        test::TimeZone east8("CST-8");
        EXPECT_EQ(Utils::GetTime(0), "1970-01-01 08:00:00");
        EXPECT_EQ(Utils::GetTime(1700000000), "2023-11-15 06:13:20");
    }
}

TEST_F(UtilsTest, FileDirIsBelowPersistentData) {
    EXPECT_EQ(Utils::fileDir(), dir.string() + "/UserData/");
}

TEST_F(UtilsTest, LocalFileRoundTripAndClear) {
    const std::string text = "{\"seat\":3,\"name\":\"李雷\"}";
    Utils::SaveLocalFile("12345", text);
    EXPECT_EQ(test::MediaFiles::read(dir / "UserData" / "12345"),
              std::vector<unsigned char>(text.begin(), text.end()));
    EXPECT_EQ(Utils::LoadLocalFile("12345"), text);

    Utils::SaveLocalFile("12345", "short");
    EXPECT_EQ(Utils::LoadLocalFile("12345"), "short");

    Utils::ClearLocalFile(12345);
    EXPECT_FALSE(fs::exists(dir / "UserData" / "12345"));
    EXPECT_EQ(Utils::LoadLocalFile("12345"), std::nullopt);
    Utils::ClearLocalFile(12345); // a missing file is no error
}

TEST_F(UtilsTest, MissingFileLoadsAsNull) {
    EXPECT_EQ(Utils::LoadLocalFile("never-saved"), std::nullopt);
}

TEST_F(UtilsTest, KeysThatNameAnotherPathAreRefused) {
    fs::create_directories(dir / "UserData");
    for (const char *key : {"", ".", "..", "../x", "a/b", "/tmp/x", "..\\x"}) {
        SCOPED_TRACE(key);
        EXPECT_THROW(Utils::SaveLocalFile(key, "data"), std::invalid_argument);
        EXPECT_THROW(Utils::LoadLocalFile(key), std::invalid_argument);
    }
    EXPECT_FALSE(fs::exists(dir / "x"));
}

} // namespace
} // namespace velmor::Game
