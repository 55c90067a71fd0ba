// The dev content server as a resumable download source: Range and If-Range answers, the
// validators, and the detached signature of the init configuration.
#include "devserver/ContentServer.h"

#include "support/TempDir.h"
#include "support/TextFiles.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace velmor::test {
namespace {

TEST(ContentRangeTest, RangesAreAnsweredOnlyForTheFileTheyContinue) {
    TempDir dir;
    std::string body;
    // The bytes cycle through the alphabet so that a piece cut at a wrong offset differs from the
    // expected one: offset 600 holds 'c', since 600 % 26 is 2.
    for (int i = 0; i < 1000; ++i)
        body += static_cast<char>('a' + i % 26);
    writeText(dir.path() / "server/Android/base/p/asset_pack1.0.0.bytes", body);
    devserver::ContentServer server(dir.str());
    // Port 0 lets the system choose a free port, so port() is meaningful only after start().
    server.start(0);
    httplib::Client client("127.0.0.1", server.port());
    const std::string path = "/content/Android/base/p/asset_pack1.0.0.bytes";
    auto plain = client.Get(path.c_str());
    ASSERT_TRUE(plain);
    const std::string etag = plain->get_header_value("ETag");
    const std::string modified = plain->get_header_value("Last-Modified");
    ASSERT_FALSE(etag.empty());
    ASSERT_FALSE(modified.empty());
    // A weak validator would start with W/, and HTTP does not let If-Range match on one, so
    // resuming by ETag depends on this quote.
    EXPECT_EQ(etag.front(), '"') << "a strong validator";

    struct Case {
        const char *name;
        httplib::Headers headers;
        int status;
        std::string body, contentRange;
    };
    // Both ends of a range are inclusive: 10-19 is 10 bytes, and -5 of 1000 bytes is 995-999. An
    // offset equal to the size is already past the end. A validator that does not match, or more
    // than one range, gets the whole file with status 200.
    const Case cases[] = {
        {"whole", {}, 200, body, ""},
        {"from 600", {{"Range", "bytes=600-"}}, 206, body.substr(600), "bytes 600-999/1000"},
        {"a middle piece",
         {{"Range", "bytes=10-19"}},
         206,
         body.substr(10, 10),
         "bytes 10-19/1000"},
        {"the last 5", {{"Range", "bytes=-5"}}, 206, body.substr(995), "bytes 995-999/1000"},
        {"same ETag",
         {{"Range", "bytes=600-"}, {"If-Range", etag}},
         206,
         body.substr(600),
         "bytes 600-999/1000"},
        {"same date",
         {{"Range", "bytes=600-"}, {"If-Range", modified}},
         206,
         body.substr(600),
         "bytes 600-999/1000"},
        {"another file", {{"Range", "bytes=600-"}, {"If-Range", "\"other\""}}, 200, body, ""},
        {"past the end", {{"Range", "bytes=1000-"}}, 416, "", "bytes */1000"},
        {"two ranges", {{"Range", "bytes=0-1,5-6"}}, 200, body, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = client.Get(path.c_str(), c.headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->body, c.body);
        // A missing header reads as an empty string, so the cases with status 200 also check that
        // no Content-Range is sent.
        EXPECT_EQ(r->get_header_value("Content-Range"), c.contentRange);
    }
    // Nine cases plus the plain request that fetched the validators make 10. The refused range is
    // counted too.
    EXPECT_EQ(server.controls().countRequests(path), static_cast<int>(std::size(cases)) + 1);
}

TEST(ContentRangeTest, TheConfigurationSignatureIsServedBesideIt) {
    devserver::ContentServer server("");
    server.start(0);
    httplib::Client client("127.0.0.1", server.port());
    const std::string sig = std::string(devserver::ConfigServer::PATH) + ".sig";
    server.config("{}");
    EXPECT_EQ(client.Get(sig.c_str())->status, 404);
    // The signature is served as raw bytes and is not checked against the text, so a filler value
    // will do. It has to be set after config(), which discards the one before.
    server.configServer()->setSignature(std::string(64, '\x07'));
    auto r = client.Get(sig.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, std::string(64, '\x07'));
    server.config("{\"new\": 1}");
    EXPECT_EQ(client.Get(sig.c_str())->status, 404) << "a new text drops the old signature";
}

} // namespace
} // namespace velmor::test
