#include "engine/BundleCodecs.h"
#include "engine/Bundle.h"
#include "engine/BundleWriter.h"
#include "engine/Debug.h"
#include "engine/ImageCodec.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velmor::engine {
namespace {

namespace fs = std::filesystem;

class BundleCodecsTest : public testing::Test {
protected:
    void SetUp() override {
        installBundleCodecs();
        Debug::setOutput([this](LogType type, const std::string &text) {
            _log.push_back(std::string(logTypeName(type)) + ": " + text);
        });
        _dir = fs::temp_directory_path() / ("velmor-bundlecodecs-" + std::to_string(::getpid()));
        fs::create_directories(_dir);
    }
    void TearDown() override {
        Debug::setOutput({});
        fs::remove_all(_dir);
    }
    std::shared_ptr<Bundle> write(BundleWriter &writer) {
        std::string path = (_dir / "t.bundle").string();
        writer.writeTo(path);
        return Bundle::LoadFromFile(path);
    }

    fs::path _dir;
    std::vector<std::string> _log;
};

Image picture() {
    Image image(3, 2);
    image.setPixel32(0, 0, {255, 0, 0, 255});
    image.setPixel32(2, 1, {0, 0, 255, 255});
    return image;
}

TEST_F(BundleCodecsTest, TexturesDecodeFromPngAndJpeg) {
    BundleWriter writer;
    writer.add("pic.png", BundleAssetKind::Texture, ImageCodec::encodePng(picture()));
    writer.add("pic.jpg", BundleAssetKind::Texture, ImageCodec::encodeJpeg(picture(), 95));
    auto bundle = write(writer);
    ASSERT_TRUE(bundle);
    auto png = bundle->LoadAsset("pic.png", AssetType::Texture);
    ASSERT_TRUE(png);
    auto texture = png->get<Texture>();
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->name, "pic.png");
    EXPECT_EQ(texture->width(), 3);
    EXPECT_EQ(texture->height(), 2);
    EXPECT_EQ(texture->image.getPixel32(0, 0), (Color32{255, 0, 0, 255}));
    EXPECT_EQ(texture->image.getPixel32(2, 1), (Color32{0, 0, 255, 255}));
    auto jpg = bundle->LoadAsset("pic.jpg", AssetType::Object);
    ASSERT_TRUE(jpg);
    EXPECT_EQ(jpg->get<Texture>()->width(), 3);

    bundle->Unload(true);
    EXPECT_TRUE(png->destroyed());
    EXPECT_EQ(texture->width(), 0) << "a destroyed texture is empty, not dangling";
}

TEST_F(BundleCodecsTest, UndecodablePictureLoadsAsNullWithAnError) {
    BundleWriter writer;
    std::vector<uint8_t> broken = ImageCodec::encodePng(picture());
    broken.resize(broken.size() / 2);
    writer.add("broken.png", BundleAssetKind::Texture, broken);
    auto bundle = write(writer);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->LoadAsset("broken.png", AssetType::Texture), nullptr);
    ASSERT_EQ(_log.size(), 1u);
    EXPECT_EQ(_log[0].rfind("error: ", 0), 0u) << _log[0];
    EXPECT_NE(_log[0].find("broken.png"), std::string::npos) << _log[0];
}

} // namespace
} // namespace velmor::engine
