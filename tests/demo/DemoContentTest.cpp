// The demo's content tool: version layers, UI package descriptors the toolkit accepts, and the
// generated sounds and pictures decoding as what the engine expects.
#include "demo/DemoContent.h"
#include "demo/GeneratedMedia.h"
#include "engine/ImageCodec.h"
#include "engine/WavFile.h"
#include "ui/UIPackageReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace velmor;

namespace {

// A file that cannot be opened yields an empty vector, so a missing output shows up as a failed
// comparison or parse in the caller.
std::vector<std::uint8_t> readBytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const fs::path &p) {
    auto b = readBytes(p);
    return {b.begin(), b.end()};
}

// Creates the parent folders first, since opening a stream does not. Binary mode writes the text
// byte for byte.
void writeText(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class DemoContentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The seed can repeat between runs, so a folder of the same name may be left from an
        // earlier one; SetUp removes it before creating a new one.
        dir = fs::temp_directory_path() /
              ("demo-content-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Output goes to "out" inside the test folder, whatever the source and version are.
    demo::DemoContentResult build(const fs::path &source, const std::string &version) {
        return demo::buildDemoContent({source.string(), version, (dir / "out").string(), ""});
    }

    fs::path dir;
};

TEST_F(DemoContentTest, VersionLayerReplacesSharedFilesAndKeepsTheRest) {
    fs::path src = dir / "src";
    writeText(src / "packs/game/lua/Main.lua", "shared main");
    writeText(src / "packs/game/lua/news.lua", "old news");
    // Same relative path as the shared news.lua, but under versions/2.0.0, so this text must win
    // while Main.lua comes through from packs.
    writeText(src / "versions/2.0.0/game/lua/news.lua", "new news");
    auto result = build(src, "2.0.0");
    EXPECT_EQ(readText(dir / "out/game/lua/Main.lua"), "shared main");
    EXPECT_EQ(readText(dir / "out/game/lua/news.lua"), "new news");
    // Three source files were written but only two output paths are read above; news.lua was
    // supplied twice.
    EXPECT_EQ(result.files, 3);
}

TEST_F(DemoContentTest, UnknownVersionIsRefusedWithItsName) {
    fs::path src = dir / "src";
    writeText(src / "packs/game/a.txt", "a");
    // With one valid version present, the refusal can only concern the version asked for.
    fs::create_directories(src / "versions/1.0.0");
    try {
        build(src, "9.9.9");
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("9.9.9"), std::string::npos) << e.what();
    }
}

TEST_F(DemoContentTest, BadUiSourceNamesTheFile) {
    fs::path src = dir / "src";
    writeText(src / "packs/game/ui/Broken.json", R"({"name": "", "components": []})");
    // The version folder is empty but must exist, so that the build gets past the version check
    // and fails on the UI source.
    fs::create_directories(src / "versions/1.0.0");
    try {
        build(src, "1.0.0");
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("ui/Broken.json"), std::string::npos) << e.what();
    }
}

TEST_F(DemoContentTest, MediaManifestRejectsPathsOutsideTheContentAndUnknownGenerators) {
    // The first two targets leave the output by climbing up and by a rooted path. The third has an
    // acceptable path and fails on its generator name alone.
    for (const char *manifest :
         {R"({"../evil.wav": "clickSound"})", R"({"/tmp/evil.wav": "clickSound"})",
          R"({"game/x.wav": "noSuchSound"})"}) {
        fs::path src = dir / "src";
        // Each round starts from an empty source, so nothing from the previous manifest remains.
        fs::remove_all(src);
        writeText(src / "packs/game/a.txt", "a");
        fs::create_directories(src / "versions/1.0.0");
        writeText(src / "media.json", manifest);
        EXPECT_THROW(build(src, "1.0.0"), std::runtime_error) << manifest;
        // This is where ../evil.wav would land when resolved against the out folder.
        EXPECT_FALSE(fs::exists(dir / "evil.wav"));
    }
}

// The real demo content, both versions: what Main.lua relies on is there and readable.
TEST_F(DemoContentTest, ShippedDemoContentBuildsForBothVersions) {
    const fs::path src = fs::path(VELMOR_SOURCE_DIR) / "content/demo";
    // Both rounds build into the same out folder without clearing it, so the second also has to
    // replace what the first left there.
    for (const char *version : {"1.0.1", "1.0.2"}) {
        auto result = build(src, version);
        const fs::path pack = dir / "out/demo";
        EXPECT_TRUE(fs::exists(pack / "lua/Main.lua"));
        // The quotes are part of the search: "1.0.1" has to appear as a complete string, so 1.0.10
        // would not match.
        EXPECT_NE(readText(pack / "lua/demo/news.lua").find(std::string("\"") + version + "\""),
                  std::string::npos);
        EXPECT_EQ(result.uiPackages, 1);
        auto lobby = ui::UIPackageReader::read(readBytes(pack / "ui/Lobby_fui.bytes"));
        EXPECT_EQ(lobby.name, "Lobby");
        // The UI source is turned into the descriptor read above and must not be shipped beside
        // it.
        EXPECT_FALSE(fs::exists(pack / "ui/Lobby.json"));

        auto music = engine::WavFile::read((pack / "sounds/lobby.wav").string());
        ASSERT_TRUE(music);
        EXPECT_EQ(music->frequency, demo::GeneratedMedia::SAMPLE_RATE);
        EXPECT_GT(music->frames(), demo::GeneratedMedia::SAMPLE_RATE); // over a second
        auto banner = engine::ImageCodec::decode(readBytes(pack / "pictures/banner.png"));
        ASSERT_TRUE(banner);
        EXPECT_EQ(banner->width(), demo::GeneratedMedia::BANNER_WIDTH);
        EXPECT_EQ(banner->height(), demo::GeneratedMedia::BANNER_HEIGHT);
    }
}

TEST(GeneratedMediaTest, MicrophoneVoiceIsLongEnoughToRecordAndNotSilent) {
    auto bytes = demo::GeneratedMedia::microphoneVoice();
    auto wav = engine::WavFile::parse(bytes.data(), bytes.size());
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->channels, 1);
    // Frames divided by frequency gives seconds, so this asks for two: at 8000 Hz, for example,
    // 16000 frames.
    EXPECT_GE(wav->frames(), wav->frequency * 2); // a recording needs at least a second
    // Tracks the largest absolute sample. Above 0.2 rules out silence, and at most 1.0 keeps it
    // within full scale; with no samples at all, peak stays 0 and the check fails.
    float peak = 0;
    for (float s : wav->samples)
        peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.2f);
    EXPECT_LE(peak, 1.0f);
}

} // namespace
