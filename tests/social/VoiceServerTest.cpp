/*
 * Drives the development voice server over real loopback HTTP: a multipart upload stores a body
 * under the sender's name, and a GET on that name returns it. The fixture gives each of its tests
 * a fresh server and a client for its port, while the lifecycle test handles start and stop
 * itself. Rejected forms must answer 400 and leave the file count at zero.
 */
#include "devserver/VoiceServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

namespace velmor::devserver {
namespace {

class VoiceServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free one, so the client can only be built after start()
        // returns it.
        port = server.start(0);
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
    }
    void TearDown() override { server.stop(); }

    httplib::Result upload(const std::string &name, const std::string &body) {
        httplib::MultipartFormDataItems form{
            {"name", name, "", ""},
            {"post", body, name, "application/octet-stream"},
        };
        return client->Post(VoiceServer::UPLOAD_PATH, form);
    }

    VoiceServer server;
    int port = 0;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(VoiceServerTest, ServesTheUploadedBytesUnderTheirName) {
    // The explicit length is needed because the body begins with a zero byte, which would end a
    // plain C string at once.
    std::string body("\x00\x01\xff\x7f zlib-free bytes", 20);
    ASSERT_EQ(upload("638000000000000123desk110086", body)->status, 200);
    ASSERT_EQ(upload("638000000000000456desk110087", "other")->status, 200);

    auto got = client->Get("/voice/638000000000000123desk110086");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, body);
    EXPECT_EQ(got->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(client->Get("/voice/638000000000000456desk110087")->body, "other");
    EXPECT_EQ(server.fileCount(), 2u);
    EXPECT_EQ(server.downloadBase(), "http://127.0.0.1:" + std::to_string(port) + "/voice/");
    EXPECT_EQ(server.uploadUrl(), "http://127.0.0.1:" + std::to_string(port) + "/voice/upload");
}

TEST_F(VoiceServerTest, UnknownNameIs404) {
    EXPECT_EQ(client->Get("/voice/nothing")->status, 404);
}

TEST_F(VoiceServerTest, RefusesBadForms) {
    EXPECT_EQ(upload("..", "x")->status, 400);
    EXPECT_EQ(upload("a/b", "x")->status, 400);
    EXPECT_EQ(upload("", "x")->status, 400);
    httplib::MultipartFormDataItems nameOnly{{"name", "n1", "", ""}};
    EXPECT_EQ(client->Post(VoiceServer::UPLOAD_PATH, nameOnly)->status, 400);
    // A body that is not multipart carries neither field.
    EXPECT_EQ(client->Post(VoiceServer::UPLOAD_PATH, "raw", "application/octet-stream")->status,
              400);
    EXPECT_EQ(server.fileCount(), 0u);
}

TEST(VoiceServerLifecycleTest, StopsAndRestarts) {
    VoiceServer server;
    int port = server.start(0);
    server.stop();
    httplib::Client client("127.0.0.1", port);
    // A failed connection gives an empty result with no status, whereas the 404 below proves that
    // a running server answered.
    EXPECT_FALSE(client.Get("/voice/x"));
    int again = server.start(0);
    EXPECT_EQ(httplib::Client("127.0.0.1", again).Get("/voice/x")->status, 404);
}

} // namespace
} // namespace velmor::devserver
