// HTTP faults against both HTTP users: the HTTP transport of the game protocol and the engine's
// download object. A server that answers 404 or 500, one that answers slowly, and one that
// accepts the connection and never answers. Every request ends exactly once with its own code.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "NetLogFixture.h"
#include "RawPeer.h"
#include "engine/CurlDownloader.h"
#include "net/client/NetManager.h"
#include "net/client/VelmorClient.h"
#include "net/client/base/Logger.h"
#include "net/client/transport/HttpClient.h"
#include "support/LocalHttpServer.h"
#include "support/ManualNetClock.h"
#include "support/Wait.h"

namespace velmor::faults {
namespace {

using namespace velmor::client;
using namespace std::chrono_literals;

std::string answerBody(const std::string &tag) {
    auto body = TObject::newInstance();
    body->putInt("$r", 0);
    body->putTObject("$p", TObject::newFromJson(R"({"tag":")" + tag + R"("})"));
    ByteArray bytes = body->toBinary();
    bytes.compress();
    return std::string(bytes.bytes().begin(), bytes.bytes().end());
}

// Commands that fail in each way a web server can fail, and two that answer.
class FaultyHttpServer {
public:
    FaultyHttpServer() {
        _http.route("/missing", [](const httplib::Request &, httplib::Response &res) {
            res.status = 404;
            res.set_content("no such command", "text/plain");
        });
        _http.route("/boom", [](const httplib::Request &, httplib::Response &res) {
            res.status = 500;
            res.set_content("server broke", "text/plain");
        });
        // Answers once the test lets it, so it is later than the others by the test's order.
        _http.route("/slow", [this](const httplib::Request &, httplib::Response &res) {
            velmor::test::waitUntil([this] { return _slowMayAnswer || _http.stopping; });
            res.set_content(answerBody("slow"), "application/octet-stream");
        });
        _http.route("/ok", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(answerBody("ok"), "application/octet-stream");
        });
        _http.closeAfterEachRequest();
        _http.start();
    }
    std::string url(const std::string &path = "/") const { return _http.url(path); }
    void letSlowAnswer() { _slowMayAnswer = true; }

private:
    test::LocalHttpServer _http;
    std::atomic<bool> _slowMayAnswer{false};
};

using HttpFaultTest = NetLogFixture;

TEST_F(HttpFaultTest, TransportGivesEveryRequestOneAnswerWithItsOwnCode) {
    NetManager::setTIMEOUT_TIME(2);
    FaultyHttpServer server;
    RawPeer silent; // the kernel completes the handshake; nobody ever answers
    // The time budget runs on the clients' clock, which stands still until the test moves it:
    // the slow answer is then inside the budget however long it takes in real time, and the
    // silent server's budget ends when the test says so.
    velmor::test::ManualNetClock time;
    auto web = VelmorClient::create(server.url(), "game", ConnectionProtocol::Web);
    auto hole =
        VelmorClient::create("http://" + silent.address() + "/", "game", ConnectionProtocol::Web);
    std::map<std::string, std::vector<int>> codes;
    std::map<std::string, std::string> texts;
    auto ask = [&](VelmorClient &c, const std::string &command) {
        c.sendText(command, R"({"asked":")" + command + R"("})", [&, command](MessageResponse &r) {
            codes[command].push_back(r.returnCode);
            texts[command] = r.messageData->textParam.value_or("");
        });
    };
    for (const char *command : {"missing", "boom", "slow", "ok"})
        ask(*web, command);
    ask(*hole, "never");
    ASSERT_TRUE(velmor::test::pumpUntil([] { NetManager::processEvents(); },
                                        [&] { return codes.size() >= 3; }, 6s, 2ms));
    EXPECT_EQ(codes.count("slow"), 0u) << "the slow answer is held until now";
    server.letSlowAnswer();
    ASSERT_TRUE(velmor::test::pumpUntil([] { NetManager::processEvents(); },
                                        [&] { return codes.size() >= 4; }, 6s, 2ms));
    EXPECT_EQ(codes.count("never"), 0u) << "the silent server is given its whole time budget";
    time.advance(2);
    ASSERT_TRUE(velmor::test::pumpUntil([] { NetManager::processEvents(); },
                                        [&] { return codes.size() >= 5; }, 6s, 2ms));
    // Every request thread has handed its result over: one more frame delivers anything else
    // either client would ever deliver, such as a second answer to one request.
    auto underWay = [](VelmorClient &c) {
        return static_cast<HttpClient &>(c.getTransport()).requestsUnderWay();
    };
    ASSERT_TRUE(velmor::test::waitUntil([&] { return underWay(*web) + underWay(*hole) == 0; }));
    NetManager::processEvents();

    EXPECT_EQ(codes["missing"], std::vector<int>{500});
    EXPECT_EQ(codes["boom"], std::vector<int>{500});
    EXPECT_EQ(codes["slow"], std::vector<int>{0});
    EXPECT_EQ(codes["ok"], std::vector<int>{0});
    EXPECT_EQ(codes["never"], std::vector<int>{102});
    // Failures keep the request's own parameters; successes carry the answer's.
    EXPECT_EQ(texts["missing"], R"({"asked":"missing"})");
    EXPECT_EQ(texts["slow"], R"({"tag":"slow"})");
    EXPECT_EQ(texts["ok"], R"({"tag":"ok"})");
    EXPECT_EQ(logCount("Request finished Successfully, but the server sent an error. Status "
                       "Code: 404"),
              1);
    EXPECT_EQ(logCount("Request finished Successfully, but the server sent an error. Status "
                       "Code: 500"),
              1);
    EXPECT_EQ(logCount("Processing the request Timed Out!"), 1);
}

TEST_F(HttpFaultTest, DownloaderEndsEachFaultWithItsOwnState) {
    FaultyHttpServer server;
    RawPeer silent;
    engine::CurlDownloader downloader(nullptr);
    auto missing = downloader.get(server.url("/missing"));
    auto boom = downloader.get(server.url("/boom"));
    auto slow = downloader.get(server.url("/slow"));
    // libcurl's own time-out, on the real clock: the one second is waited in real time.
    engine::RequestOptions never;
    never.url = "http://" + silent.address() + "/never";
    never.timeout = 1;
    auto hanging = downloader.send(never);
    ASSERT_TRUE(missing->waitFinished(5));
    ASSERT_TRUE(boom->waitFinished(5));
    EXPECT_FALSE(slow->waitFinished(0)) << "the slow answer is held until now";
    server.letSlowAnswer();

    for (auto *request : {&missing, &boom, &slow, &hanging})
        ASSERT_TRUE((*request)->waitFinished(5)) << (*request)->url();

    EXPECT_EQ(missing->end(), engine::RequestEnd::Finished);
    EXPECT_EQ(missing->statusCode(), 404);
    EXPECT_FALSE(missing->succeeded());
    EXPECT_FALSE(missing->error().empty());
    EXPECT_EQ(missing->text(), "no such command") << "the error body is kept for the caller";

    EXPECT_EQ(boom->statusCode(), 500);
    EXPECT_FALSE(boom->succeeded());
    EXPECT_FALSE(boom->error().empty());

    EXPECT_TRUE(slow->succeeded());
    EXPECT_EQ(slow->text(), answerBody("slow")) << "a slow answer arrives whole";
    EXPECT_EQ(slow->progress(), 1.0f);

    EXPECT_EQ(hanging->end(), engine::RequestEnd::TimedOut);
    EXPECT_FALSE(hanging->succeeded());
    EXPECT_FALSE(hanging->error().empty());
    // The worker counts a request as ended right after handing its end over.
    velmor::test::waitUntil([&] { return downloader.activeCount() == 0; }, 2s);
    EXPECT_EQ(downloader.activeCount(), 0) << "no request is left running";
}

} // namespace
} // namespace velmor::faults
