/*
 * Checks the HTTP transport from the caller's side: which body and path a message turns into, and
 * which return code and text its callback gets. A test writes a message and pumps processEvent
 * until the callback has run, mostly through call(). HttpGameServer plays the answering side,
 * while RawPort stands in for a peer that stays silent or refuses connections. The time-out and
 * the version are static settings of NetManager, so a test sets them before the request that
 * depends on them.
 */
#include "net/client/transport/HttpClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <numeric>
#include <sys/socket.h>
#include <unistd.h>

#include "devserver/HttpGameServer.h"
#include "net/client/Hex.h"
#include "net/client/NetTestSupport.h"
#include "support/ManualNetClock.h"
#include "support/Wait.h"

namespace velmor::client {
namespace {

using devserver::HttpGameServer;
using test::toHex;

// A loopback port with a listener that never answers, or held bound without listening so that
// connections are refused (a port closed again could be taken by a test running meanwhile).
struct RawPort {
    int fd = -1;
    std::uint16_t port = 0;
    explicit RawPort(bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port is left at zero, which lets the system pick a free one at bind; getsockname
        // then reads back which one it was.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        ::bind(fd, reinterpret_cast<sockaddr *>(&addr), length);
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
        port = ntohs(addr.sin_port);
        // With a listener the system completes the TCP handshake by itself, although nothing here
        // accepts, so a client connects and then waits for an answer. Without one, connecting to
        // the bound port is refused at once.
        if (listening)
            ::listen(fd, 16);
    }
    ~RawPort() {
        if (fd >= 0)
            ::close(fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
};

class HttpClientTest : public test::NetTest {
protected:
    // Sends one text message and pumps the transport until its callback ran.
    std::optional<MessageResponse> call(HttpClient &http, const std::string &command,
                                        const std::string &text,
                                        std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        auto msg = std::make_shared<Message>();
        msg->command = command;
        msg->useText = true;
        msg->textParam = text;
        // Stays empty if no callback came within the limit, so callers assert on it before reading
        // the code.
        std::optional<MessageResponse> answer;
        msg->callback = [&](MessageResponse &response) { answer = response; };
        http.write(msg);
        velmor::test::pumpUntil([&] { http.processEvent(); }, [&] { return answer.has_value(); },
                                limit, std::chrono::milliseconds(2));
        return answer;
    }
};

TEST_F(HttpClientTest, SuccessGivesZeroAndTheParametersText) {
    HttpGameServer server;
    HttpClient http(server.baseUrl());
    auto answer = call(http, "echo", "{}");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->returnCode, 0);
    EXPECT_EQ(answer->messageData->textParam, "{}");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/echo");
    EXPECT_EQ(requests[0].contentType, "Content-Type");
}

TEST_F(HttpClientTest, RequestBodyMatchesTheProtocol) {
    HttpGameServer server;
    HttpClient http(server.baseUrl());
    ASSERT_TRUE(call(http, "echo", ""));
    http.setSession("s1");
    // The version is static, not part of this client, so it is put back to 10 below, the value the
    // first body carries as 00 00 00 0A. The session belongs to the client and needs no reset.
    NetManager::setVERSION(12);
    ASSERT_TRUE(call(http, "echo", R"({"k":"v"})"));
    NetManager::setVERSION(10);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Empty session, version 10, empty parameters (an empty text is sent as {}).
    EXPECT_EQ(toHex(requests[0].body), "0B 00 03 00 02 24 73 08 00 00 00 02 24 76 04 00 00 00 0A "
                                       "00 02 24 70 0B 00 00");
    EXPECT_EQ(requests[1].bodyJson, R"({"$s":"s1","$v":12,"$p":{"k":"v"}})");
}

TEST_F(HttpClientTest, ServerRefusalPassesItsResult) {
    HttpGameServer server;
    HttpClient http(server.baseUrl());
    auto answer = call(http, "result", R"({"code":3})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->returnCode, 3);
    EXPECT_EQ(answer->messageData->textParam, R"({"code":3})");
}

TEST_F(HttpClientTest, BadAnswersGive500WithOneLogLine) {
    HttpGameServer server;
    HttpClient http(server.baseUrl());
    struct Case {
        const char *command;
        const char *logPrefix;
    };
    const Case cases[] = {
        {"status404", "Request finished Successfully, but the server sent an error. Status Code: "
                      "404-Not Found Message: not here"},
        {"plain", "Error reading the answer: "},
        {"empty", ""},
        {"nop", "Error reading the answer: "},
    };
    // Whatever is wrong with the answer, the caller sees 500 and its own request text. The log
    // keeps growing over the loop, so each round compares with the count taken before its call; a
    // case without a prefix skips the log checks.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        auto before = log.lines().size();
        auto answer = call(http, c.command, R"({"x":1})");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->returnCode, 500);
        EXPECT_EQ(answer->messageData->textParam, R"({"x":1})");
        auto lines = log.lines();
        if (*c.logPrefix) {
            ASSERT_EQ(lines.size(), before + 1);
            EXPECT_EQ(lines.back().second.rfind(c.logPrefix, 0), 0u) << lines.back().second;
        }
    }
}

TEST_F(HttpClientTest, SilentServerGives102AfterTheTimeBudgetOfTheTransportsClock) {
    // The budget runs on the transport's clock, here one the test moves on a step a round;
    // libcurl's own time-out (the same number of real seconds) stays far away.
    struct Case {
        int timeout;
        double step;
    };
    // The budget takes at least 2 / 0.25 = 8 steps in the first case and 10 / 0.5 = 20 in the
    // second, so the result has to follow the configured number rather than a fixed count of
    // rounds.
    const Case cases[] = {{2, 0.25}, {10, 0.5}};
    for (const Case &c : cases) {
        SCOPED_TRACE("TIMEOUT_TIME " + std::to_string(c.timeout));
        auto before = log.lines().size();
        NetManager::setTIMEOUT_TIME(c.timeout);
        RawPort silent(true);
        // Declared before the client, so that the client is created while this clock is in place
        // and is destroyed before it.
        velmor::test::ManualNetClock time;
        HttpClient http(silent.url());
        auto msg = std::make_shared<Message>();
        msg->command = "echo";
        msg->useText = true;
        msg->textParam = "{}";
        std::optional<int> code;
        msg->callback = [&](MessageResponse &response) { code = response.returnCode; };
        http.write(msg);
        ASSERT_TRUE(time.pumpWhilePassing(
            c.step, [&] { http.processEvent(); }, [&] { return code.has_value(); }));
        EXPECT_EQ(*code, 102);
        EXPECT_GE(time.now(), c.timeout) << "not before the whole budget";
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), std::make_pair(LoggerLevel::ERROR,
                                               std::string("Processing the request Timed Out!")));
    }
}

TEST_F(HttpClientTest, RefusedConnectionsRetryThenGive101) {
    NetManager::setTIMEOUT_TIME(1);
    RawPort closed(false);
    HttpClient http(closed.url());
    // With a budget of 1 s and a pause of 200 ms there is room for about five attempts. The lower
    // bound of 900 ms proves that the first refusal was not reported straight away, and leaves
    // some slack for timing.
    auto start = std::chrono::steady_clock::now();
    auto answer = call(http, "echo", "{}");
    ASSERT_TRUE(answer);
    // Retries every 200 ms until a whole second has passed. On a loaded machine the budget may
    // end while an attempt is still connecting: that attempt ends as a time-out (102).
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    if (answer->returnCode == HttpClient::RESULT_TIMEOUT) {
        EXPECT_EQ(log.count("Processing the request Timed Out!"), 1);
    } else {
        EXPECT_EQ(answer->returnCode, HttpClient::RESULT_FAILED);
        EXPECT_EQ(log.count("Request Finished with Error! "), 1);
    }
    // Whichever way the budget ends, the failed attempts in between leave no lines of their own.
    EXPECT_EQ(log.lines().size(), 1u);
}

// Even numbers are echoed at once and odd ones held for 30 ms, so the answers may come back in any
// order and are sorted before comparing. A lost or doubled answer makes the list differ from 0 to
// 11.
TEST_F(HttpClientTest, ConcurrentRequestsAllComeBack) {
    HttpGameServer server;
    HttpClient http(server.baseUrl());
    std::vector<int> seen;
    for (int i = 0; i < 12; ++i) {
        auto msg = std::make_shared<Message>();
        msg->command = i % 2 ? "delay" : "echo";
        msg->useText = true;
        msg->textParam = R"({"ms":30,"i":)" + std::to_string(i) + "}";
        msg->callback = [&seen](MessageResponse &r) {
            seen.push_back(r.messageData->param->getInt("i"));
        };
        http.write(msg);
    }
    velmor::test::pumpUntil([&] { http.processEvent(); }, [&] { return seen.size() >= 12; });
    std::sort(seen.begin(), seen.end());
    std::vector<int> expected(12);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(seen, expected);
}

TEST_F(HttpClientTest, TransportReportsNoStatusAndFixedPing) {
    // No request is written here, so nothing has to listen at this address.
    HttpClient http("http://127.0.0.1:1/");
    EXPECT_EQ(http.getProtocol(), ConnectionProtocol::Web);
    EXPECT_EQ(http.getAveragePingTime(), 300);
    http.setSession("abc");
    EXPECT_EQ(http.getSession(), "abc");
}

} // namespace
} // namespace velmor::client

namespace velmor::client {
namespace {

TEST_F(HttpClientTest, QuittingAbortsRequestsUnderWayAndHttpWorksAgainAfter) {
    HttpGameServer server;
    HttpClient http(server.baseUrl());
    auto msg = std::make_shared<Message>();
    msg->command = "delay";
    msg->useText = true;
    // The 600 ms delay keeps the answer back long enough for the quit to arrive while the server
    // still holds the request.
    msg->textParam = R"({"ms":600})";
    std::optional<int> code;
    msg->callback = [&](MessageResponse &r) { code = r.returnCode; };
    http.write(msg);
    // Quit once the server holds the request: it is then under way, not merely queued.
    ASSERT_TRUE(velmor::test::waitUntil([&] { return server.requests().size() == 1; }));
    // Quitting acts on the shared service, not on this client. The aborted request must still
    // reach its callback, with 101, or its sender would wait forever.
    HttpService::instance().applicationQuit();
    velmor::test::pumpUntil([&] { http.processEvent(); }, [&] { return code.has_value(); },
                            std::chrono::seconds(3));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 101);
    EXPECT_TRUE(log.has(LoggerLevel::WARN, "Request Aborted!"));
    // The same client is used again, which shows that quitting leaves the service able to take new
    // requests.
    auto again = call(http, "echo", "{}");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->returnCode, 0);
}

} // namespace
} // namespace velmor::client
