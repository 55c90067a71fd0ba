/*
 * Tests the development picture server at two levels: its Base64 decoder directly, and its /share
 * address over real HTTP on the local machine. The HTTP fixture starts a server for each test and
 * points a client at the port it reports. Answers are judged by status, content type and the size
 * read from the JPEG header, and the served count must rise for good requests alone.
 */
#include "devserver/PictureServer.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <turbojpeg.h>

#include <string>

namespace velmor::devserver {
namespace {

struct JpegSize {
    int width = 0, height = 0;
};

// Reads just the header, without decoding pixels. The handle is released before the result is
// checked, so both ways out free it.
std::optional<JpegSize> jpegSize(const std::string &bytes) {
    tjhandle handle = tjInitDecompress();
    JpegSize size;
    int subsamp = 0, colorspace = 0;
    int rc = tjDecompressHeader3(handle, reinterpret_cast<const unsigned char *>(bytes.data()),
                                 bytes.size(), &size.width, &size.height, &subsamp, &colorspace);
    tjDestroy(handle);
    if (rc != 0)
        return std::nullopt;
    return size;
}

TEST(PictureServerTest, Base64DecodesWithPadding) {
    // In "++8=" each plus is 62 and the 8 is 60, whose bits regroup into the bytes fb and ef. The
    // refused inputs have a length that is not a multiple of four, too much padding, and a
    // character outside the alphabet.
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"YWJj", "abc"},      {"YWI=", "ab"},        {"YQ==", "a"},          {"", ""},
        {"++8=", "\xfb\xef"}, {"YWJ", std::nullopt}, {"Y===", std::nullopt}, {"YW!j", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(PictureServer::decodeBase64(c.in), c.out);
    }
}

class PictureServerHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free one, so parallel runs do not collide; start returns
        // the choice.
        client = std::make_unique<httplib::Client>("127.0.0.1", server.start(0));
    }
    void TearDown() override { server.stop(); }
    PictureServer server;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(PictureServerHttpTest, AnswersAJpegForNickAndUid) {
    // "\xfb\xef" encodes as "++8=": both the plus signs and the padding must survive the query.
    for (const char *query : {"/share?nick=YWJj&uid=10086", "/share?nick=++8=&uid=7"}) {
        SCOPED_TRACE(query);
        auto got = client->Get(query);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->status, 200);
        EXPECT_EQ(got->get_header_value("Content-Type"), "image/jpeg");
        auto size = jpegSize(got->body);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, PictureServer::WIDTH);
        EXPECT_EQ(size->height, PictureServer::HEIGHT);
    }
    EXPECT_EQ(server.servedCount(), 2);
}

TEST_F(PictureServerHttpTest, RefusesMissingOrMalformedParameters) {
    // Besides missing parameters this covers a nick that is not valid Base64 and a uid that is
    // present but empty.
    for (const char *query : {"/share", "/share?nick=YWJj", "/share?uid=1", "/share?nick=YWJ&uid=1",
                              "/share?nick=YWJj&uid="}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(client->Get(query)->status, 400);
    }
    EXPECT_EQ(server.servedCount(), 0);
}

} // namespace
} // namespace velmor::devserver
