/*
 * Tests the share picture from download to stored files, and the image helpers beside it: QR
 * codes, overlaying and scaling. For downloads, Take runs as a task in the harness's frame loop
 * against a local picture server, reports 1 or 0 through a callback, and leaves a picture with its
 * thumbnail in the data directory. The tests count server requests to tell a cached answer from a
 * new download. QR codes are checked both by an external reader and against the module matrix, the
 * other helpers by sampling pixels.
 */
#include "social/QRCodePicture.h"

#include "devserver/PictureServer.h"
#include "social/MediaHarness.h"

#include "engine/ImageCodec.h"
#include "social/QRMatrix.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace velmor {
namespace {

namespace fs = std::filesystem;
using devserver::PictureServer;

std::optional<engine::Image> readPicture(const fs::path &path) {
    auto bytes = test::MediaFiles::read(path);
    return engine::ImageCodec::decode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Runs the independent QR reader on a PNG of the picture and returns what it printed.
std::string readWithZbar(const engine::Image &picture, const std::string &name) {
    fs::path file = test::MediaFiles::dir() / (name + ".png");
    auto png = engine::ImageCodec::encodePng(picture);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the reader below opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(png.data()),
               static_cast<std::streamsize>(png.size()));
    std::string out = test::runCommand("zbarimg --raw -q '" + file.string() + "'").out;
    // The reader ends its output with a line break that is not part of the encoded text.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

engine::Texture filled(int w, int h, engine::Color32 color) {
    engine::Texture t(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            t.image.setPixel32(x, y, color);
    return t;
}

// JPEG is lossy, so black may come back slightly off zero; a threshold is used instead of
// equality. Red alone is enough for these black and white pictures.
bool dark(const engine::Image &image, int x, int y) {
    return image.getPixel32(x, y).r < 64;
}

TEST(QRCodePictureUrlTest, NickTravelsAsBase64) {
    // The nick is encoded from its UTF-8 bytes: 李 is e6 9d 8e, which gives 5p2O. Padding goes into
    // the address as a plain '=', and an empty nick keeps its parameter with no value.
    struct Case {
        const char *nick, *expected;
    } cases[] = {
        {"abc", "http://s/share?nick=YWJj&uid=42"},
        {"ab", "http://s/share?nick=YWI=&uid=42"},
        {"李", "http://s/share?nick=5p2O&uid=42"},
        {"", "http://s/share?nick=&uid=42"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nick);
        EXPECT_EQ(QRCodePicture::requestUrl("http://s/share", c.nick, "42"), c.expected);
    }
}

class QRCodePictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.start(0);
        // The data directory is shared by the whole test process, so files left by an earlier test
        // would otherwise make a no-refresh request succeed without a download.
        for (const char *name : {"qrcode42.jpg", "qrcode42_thumb.jpg"})
            fs::remove(test::MediaFiles::dir() / name);
    }
    // The server stops in its destructor, after the harness's downloader has closed its
    // kept-alive connections.

    void take(bool noRefresh, const std::string &url = {}) {
        QRCodePicture::Take(
            url.empty() ? server.shareUrl() : url, "abc", "42",
            [this](int result) { results.push_back(result); }, noRefresh);
    }
    fs::path picture() const { return test::MediaFiles::dir() / "qrcode42.jpg"; }
    fs::path thumbImage() const { return test::MediaFiles::dir() / "qrcode42_thumb.jpg"; }

    PictureServer server;
    test::MediaHarness harness;
    std::vector<int> results;
};

TEST_F(QRCodePictureTest, StoresThePictureAndItsThumbnail) {
    take(false);
    ASSERT_TRUE(harness.pumpUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<int>{1});
    auto stored = readPicture(picture());
    auto thumb = readPicture(thumbImage());
    ASSERT_TRUE(stored && thumb);
    // Picture and thumbnail have the same 2:3 shape, so the reduction to 160 by 240 does not
    // distort.
    EXPECT_EQ(stored->width(), 600);
    EXPECT_EQ(stored->height(), 900);
    EXPECT_EQ(thumb->width(), 160);
    EXPECT_EQ(thumb->height(), 240);
    EXPECT_EQ(server.servedCount(), 1);
}

TEST_F(QRCodePictureTest, NoRefreshWithBothFilesAnswersWithoutRequest) {
    take(false);
    ASSERT_TRUE(harness.pumpUntil([&] { return !results.empty(); }));
    // Without this the next wait would end at once on the answer of the first request.
    results.clear();

    take(true);
    EXPECT_TRUE(results.empty()); // not within the call: one frame later
    ASSERT_TRUE(harness.pumpUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<int>{1});
    // Still the one request of the first call: the second was answered from the files.
    EXPECT_EQ(server.servedCount(), 1);
}

TEST_F(QRCodePictureTest, NoRefreshWithAFileMissingDownloads) {
    take(false);
    ASSERT_TRUE(harness.pumpUntil([&] { return !results.empty(); }));
    results.clear();
    // One missing file is enough; the pair counts as stored just when both exist.
    fs::remove(thumbImage());

    take(true);
    ASSERT_TRUE(harness.pumpUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<int>{1});
    EXPECT_EQ(server.servedCount(), 2);
    EXPECT_TRUE(fs::exists(thumbImage()));
}

TEST_F(QRCodePictureTest, FailedRequestReportsZeroAndBreaksThePair) {
    take(false);
    ASSERT_TRUE(harness.pumpUntil([&] { return !results.empty(); }));
    results.clear();

    // The suffix changes the path to one the server does not answer with a picture.
    take(false, server.shareUrl() + "-missing");
    ASSERT_TRUE(harness.pumpUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<int>{0});
    // At least one file must be gone, so that a later no-refresh call downloads again instead of
    // presenting the old pair as current.
    EXPECT_FALSE(fs::exists(picture()) && fs::exists(thumbImage()));
}

TEST_F(QRCodePictureTest, UidThatLeavesTheDirectoryIsRefused) {
    // The uid becomes part of a file name, so forward and backward slashes are both refused,
    // whatever the platform.
    for (const char *uid : {"/../../x", "a/b", "..\\x"}) {
        SCOPED_TRACE(uid);
        EXPECT_THROW(QRCodePicture::Take(server.shareUrl(), "abc", uid, nullptr),
                     std::invalid_argument);
    }
    // The refusal comes before a task is started, so nothing is left running in the loop.
    EXPECT_EQ(harness.loop.tasks().runningCount(), 0);
}

TEST(QRCodePictureCodeTest, IndependentReaderDecodesTheText) {
    // The texts cover an address, UTF-8 beyond ASCII and digits alone.
    for (std::string text : {std::string("https://game.example/join?room=1234&from=share"),
                             std::string("邀请码 8848: 李雷"), std::string("1234567890")}) {
        SCOPED_TRACE(text);
        engine::TexturePtr code = QRCodePicture::GenerateQRcode(text, 256, 256);
        ASSERT_EQ(code->width(), 256);
        ASSERT_EQ(code->height(), 256);
        EXPECT_EQ(readWithZbar(code->image, "qr"), text);
    }
}

TEST(QRCodePictureCodeTest, PictureIsTheMatrixWithRowsAndColumnsSwapped) {
    engine::TexturePtr code = QRCodePicture::GenerateQRcode("swap", 64, 64);
    QRMatrix matrix = QRMatrix::encode("swap", 64, 64);
    int mismatches = 0;
    bool asymmetric = false;
    for (int i = 0; i < 64; ++i) {
        for (int j = 0; j < 64; ++j) {
            // getPixel32 takes x first, so this reads column j of row i and compares it with the
            // matrix entry at (i, j).
            bool black = code->image.getPixel32(j, i) == engine::Color32{0, 0, 0, 255};
            mismatches += black != matrix.get(i, j);
            asymmetric |= matrix.get(i, j) != matrix.get(j, i);
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(asymmetric); // otherwise the swap would not show
}

TEST(QRCodePictureCodeTest, EmptyTextFails) {
    EXPECT_THROW(QRCodePicture::GenerateQRcode("", 64, 64), std::invalid_argument);
}

TEST(QRCodePictureCombineTest, OverlayIsClippedAndThumbnailNamed) {
    test::MediaFiles::dir();
    engine::Texture base = filled(40, 60, {255, 255, 255, 255});
    engine::Texture top = filled(20, 20, {0, 0, 0, 255});
    // The 20 by 20 overlay spans x 30 to 49 and y -10 to 9; the parts beyond the 40 by 60 base are
    // cut off without an error.
    QRCodePicture::CombanitePicture(base, top, 30, -10, "share.jpg");

    auto combined = readPicture(test::MediaFiles::dir() / "share.jpg");
    auto thumb = readPicture(test::MediaFiles::dir() / "share_thumb.jpg");
    ASSERT_TRUE(combined && thumb);
    EXPECT_EQ(combined->width(), 40);
    EXPECT_EQ(combined->height(), 60);
    // The thumbnail size is fixed: here the 40 by 60 picture is enlarged four times.
    EXPECT_EQ(thumb->width(), 160);
    EXPECT_EQ(thumb->height(), 240);
    // Only x 30..39, y 0..9 are covered.
    EXPECT_TRUE(dark(*combined, 34, 4));
    // The sample points keep a distance from the overlay's edges at x 30 and y 10, where JPEG
    // compression blurs the colours.
    EXPECT_TRUE(dark(*combined, 38, 8));
    EXPECT_FALSE(dark(*combined, 25, 4));
    EXPECT_FALSE(dark(*combined, 34, 14));
    EXPECT_FALSE(dark(*combined, 5, 50));
}

TEST(QRCodePictureCombineTest, FileNameOutsideIsRefused) {
    test::MediaFiles::dir();
    engine::Texture base = filled(8, 8, {255, 255, 255, 255});
    // A parent step, an absolute path and an empty name are each refused.
    for (const char *name : {"../share.jpg", "/tmp/share.jpg", ""}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(QRCodePicture::CombanitePicture(base, base, 0, 0, name),
                     std::invalid_argument);
    }
}

TEST(QRCodePictureScaleTest, FirstPixelSamplesTheCorner) {
    engine::Texture source(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            source.image.setPixel32(
                x, y,
                {static_cast<std::uint8_t>(x * 60), static_cast<std::uint8_t>(y * 60), 0, 255});
    // Target pixel i samples at i/2 of the source width, not at its own centre. Pixel 0 therefore
    // falls on the outer edge and takes the corner texel unmixed.
    engine::TexturePtr scaled = QRCodePicture::ScaleTexture(source, 2, 2);
    ASSERT_EQ(scaled->width(), 2);
    EXPECT_EQ(scaled->image.getPixel32(0, 0), source.image.getPixel32(0, 0));
    // (1/2, 1/2) lies between texels 1 and 2: the mean of 60 and 120.
    EXPECT_EQ(scaled->image.getPixel32(1, 1), (engine::Color32{90, 90, 0, 255}));
}

} // namespace
} // namespace velmor
