/*
 * Drives the sign-in chain from an engine message to its final callback, with real HTTP requests
 * going to a scripted server on loopback. A test scripts replies, starts the chain on the receiver
 * and steps the frame loop until a final code arrives, then compares the codes, the requests the
 * server saw and the values held in WXData. WXData is static, so it is reset around each test. The
 * log is captured throughout and searched at the end for the credentials used here.
 */
#include "social/SDKCallBack.h"

#include "Fixtures.h"
#include "engine/FrameLoop.h"
#include "social/CurlSignInHttp.h"
#include "social/WXData.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/LocalHttpServer.h"
#include "support/Wait.h"
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace velmor {
namespace {

using namespace std::chrono_literals;

// The values are long and distinct so that finding one in the log can't be chance, and so that an
// assertion shows which of them a request carried.
const char *const APP_ID = "wxSECRETAPPID42";
const char *const APP_SECRET = "appSecretValue0123456789";
const char *const CODE = "authCode777";
const char *const ACCESS = "accessTokenAAA111";
const char *const REFRESH = "refreshTokenRRR222";
const char *const OPENID = "openIdOOO333";
const char *const NEW_ACCESS = "accessTokenNEW444";
const char *const NEW_REFRESH = "refreshTokenNEW555";
// Compared as raw text, since the chain hands the profile answer on unchanged. It contains OPENID,
// so writing it to the log would also trip the leak check.
const char *const PROFILE = R"({"openid":"openIdOOO333","nickname":"Ana"})";

// A path with no scripted reply is answered with these defaults, status 200 and no body, because
// the handler looks it up with operator[].
struct Reply {
    int status = 200;
    std::string body;
};

// The multimap lets a test tell a parameter that was sent empty (count 1) from one that was not
// sent (count 0).
struct Seen {
    std::string path;
    std::multimap<std::string, std::string> params;
};

// A stand-in for the OAuth endpoints on loopback; each path answers with a scripted reply.
class FakeOAuth {
public:
    // The handlers are registered before the server starts, so no request can meet an unknown
    // route. They hold this, which ties them to the object's address.
    explicit FakeOAuth(std::unique_ptr<httplib::Server> server) : _http(std::move(server)) {
        for (const char *path : {"/sns/oauth2/access_token", "/sns/auth",
                                 "/sns/oauth2/refresh_token", "/sns/userinfo"}) {
            _http.server().Get(path, [this](const httplib::Request &req, httplib::Response &res) {
                // Handlers run on the server's threads while the test thread scripts and reads, so
                // recording the request and picking its reply happen under one lock.
                std::lock_guard guard(_lock);
                _seen.push_back({req.path, {req.params.begin(), req.params.end()}});
                Reply reply = _replies[req.path];
                res.status = reply.status;
                res.set_content(reply.body, "application/json");
            });
        }
        _http.start();
    }

    void reply(const std::string &path, int status, std::string body) {
        std::lock_guard guard(_lock);
        _replies[path] = {status, std::move(body)};
    }
    // Returns a copy made under the lock, so a test can walk it while further requests are being
    // recorded.
    std::vector<Seen> seen() {
        std::lock_guard guard(_lock);
        return _seen;
    }
    // Takes no lock itself: seen() already does, and std::mutex must not be locked twice by one
    // thread.
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (auto &s : seen())
            out.push_back(s.path);
        return out;
    }
    int port() const { return _http.port(); }

private:
    std::mutex _lock;
    std::map<std::string, Reply> _replies;
    std::vector<Seen> _seen;
    // Last, so that the server's threads end before the replies they read go.
    test::LocalHttpServer _http;
};

// Code 1 comes with either no JSON or an empty text. The optional keeps apart a chain that got no
// usable answer and one that received an empty profile.
struct Result {
    int code;
    std::optional<std::string> json;
};

class SDKCallBackTest : public ::testing::Test {
protected:
    // The server comes before SetApiBase because its port is needed for the address.
    void SetUp() override {
        WXData::Reset();
        WXData::SetAppInfo(APP_ID, APP_SECRET);
        server = std::make_unique<FakeOAuth>(std::make_unique<httplib::Server>());
        WXData::SetApiBase("http://127.0.0.1:" + std::to_string(server->port()));
        makeReceiver({});
    }
    // Destroying the loop takes the scene and its receiver with it, which must clear Instance. The
    // leak check comes last so that lines logged during this teardown are searched too.
    void TearDown() override {
        loop.reset();
        EXPECT_EQ(SDKCallBack::Instance, nullptr);
        WXData::Reset();
        EXPECT_FALSE(secretLeaked()) << capture.all();
    }

    // A fresh frame loop whose scene carries the receiver, as the boot scene does.
    void makeReceiver(CurlSignInHttp::Options options) {
        // Dropping the old loop first keeps two loops, each with its own receiver object, from
        // existing side by side. The receiver pointer dangles from here until it is set again
        // below.
        loop.reset();
        loop = std::make_unique<engine::FrameLoop>();
        loop->setFast(true);
        auto &object = loop->scene().createGameObject(SDKCallBack::RECEIVER_OBJECT_NAME);
        receiver = &object.addComponent<SDKCallBack>(std::make_unique<CurlSignInHttp>(options));
        receiver->AuthCallback = [this](int code, const std::optional<std::string> &json) {
            results.push_back({code, json});
        };
    }

    // Runs frames until the chain has ended with a final code (anything but 10).
    void runUntilDone() {
        bool ended = velmor::test::pumpUntil(
            [this] { loop->step(); },
            [this] {
                // A chain begun with CheckAccessToken never reports 10, so its first result
                // already ends the wait. Results left from an earlier run would end it at once, so
                // tests that run several chains clear them first.
                return !results.empty() && results.back().code != SDKCallBack::RESULT_STARTED;
            },
            10s);
        EXPECT_TRUE(ended) << "the sign-in chain did not end";
    }

    // An engine message to the receiver's scene object, as the host activity sends it.
    bool send(const char *method, const std::string &text = {}) {
        return loop->scene().sendMessage(SDKCallBack::RECEIVER_OBJECT_NAME, method, text);
    }

    std::vector<int> codes() const {
        std::vector<int> out;
        for (auto &r : results)
            out.push_back(r.code);
        return out;
    }

    // Looks for plain substrings, so a value inside a logged address or answer body counts as
    // well.
    bool secretLeaked() const {
        for (const char *secret :
             {APP_ID, APP_SECRET, CODE, ACCESS, REFRESH, OPENID, NEW_ACCESS, NEW_REFRESH}) {
            if (capture.contains(secret))
                return true;
        }
        return false;
    }

    // The comma after the openid belongs to the optional piece, and expires_in closes the object,
    // so the text is valid JSON with or without the openid.
    void replyTokens(const std::string &path, bool withOpenId = true) {
        std::string body = std::string(R"({"access_token":")") + ACCESS + R"(","refresh_token":")" +
                           REFRESH + R"(",)" +
                           (withOpenId ? std::string(R"("openid":")") + OPENID + R"(",)" : "") +
                           R"("expires_in":7200})";
        server->reply(path, 200, body);
    }

    // Declared first and so destroyed last, which keeps the capture in place while the server is
    // being shut down.
    test::LogCapture capture;
    std::unique_ptr<FakeOAuth> server;
    std::unique_ptr<engine::FrameLoop> loop;
    // Owned by the scene object and valid only as long as the current loop.
    SDKCallBack *receiver = nullptr;
    // The receiver's callback appends here. Members are destroyed in reverse order, so this would
    // go before the loop if TearDown did not release the loop first.
    std::vector<Result> results;
};

TEST_F(SDKCallBackTest, FullChainReportsStartedThenTheProfile) {
    replyTokens("/sns/oauth2/access_token");
    server->reply("/sns/auth", 200, R"({"errcode":0,"errmsg":"ok"})");
    server->reply("/sns/userinfo", 200, PROFILE);

    EXPECT_TRUE(send("WXGetToken", CODE));
    // The started code arrives inside the send call, before a single frame has run. The final code
    // needs frames, so exactly one result is present here.
    ASSERT_EQ(codes(), std::vector<int>{10});
    EXPECT_FALSE(results[0].json.has_value());
    runUntilDone();

    ASSERT_EQ(codes(), (std::vector<int>{10, 0}));
    EXPECT_EQ(results[1].json, PROFILE);
    EXPECT_EQ(server->paths(),
              (std::vector<std::string>{"/sns/oauth2/access_token", "/sns/auth", "/sns/userinfo"}));
    auto seen = server->seen();
    auto param = [](const Seen &s, const char *key) {
        auto it = s.params.find(key);
        // The marker text makes an absent parameter differ from an empty one in the failure
        // message.
        return it == s.params.end() ? std::string("(missing)") : it->second;
    };
    EXPECT_EQ(param(seen[0], "appid"), APP_ID);
    EXPECT_EQ(param(seen[0], "secret"), APP_SECRET);
    EXPECT_EQ(param(seen[0], "code"), CODE);
    EXPECT_EQ(param(seen[0], "grant_type"), "authorization_code");
    EXPECT_EQ(param(seen[1], "access_token"), ACCESS);
    EXPECT_EQ(param(seen[1], "openid"), OPENID);
    EXPECT_EQ(param(seen[2], "access_token"), ACCESS);
    EXPECT_EQ(WXData::RefreshToken(), REFRESH);
}

TEST_F(SDKCallBackTest, TokenAnswerWithoutOpenIdSendsAnEmptyOpenId) {
    replyTokens("/sns/oauth2/access_token", false);
    server->reply("/sns/auth", 200, R"({"errcode":40003,"errmsg":"invalid openid"})");
    // The check's non-zero errcode leads to a refresh, and refusing that one ends the chain. Only
    // the check request matters to this test.
    server->reply("/sns/oauth2/refresh_token", 200, R"({"errcode":40030})");
    receiver->WXGetToken(CODE);
    runUntilDone();

    EXPECT_EQ(WXData::OpenID(), "");
    auto seen = server->seen();
    // Stops the test before seen[1] is read if the second request never came.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "/sns/auth");
    ASSERT_EQ(seen[1].params.count("openid"), 1u);
    EXPECT_EQ(seen[1].params.find("openid")->second, "");
}

TEST_F(SDKCallBackTest, RejectedCheckRefreshesAndGoesOnToTheProfile) {
    WXData::AccessToken(ACCESS);
    WXData::RefreshToken(REFRESH);
    WXData::OpenID(OPENID);
    server->reply("/sns/auth", 200, R"({"errcode":42001,"errmsg":"access_token expired"})");
    server->reply("/sns/oauth2/refresh_token", 200,
                  std::string(R"({"access_token":")") + NEW_ACCESS + R"(","refresh_token":")" +
                      NEW_REFRESH + R"(","openid":")" + OPENID + R"("})");
    server->reply("/sns/userinfo", 200, PROFILE);

    EXPECT_TRUE(send("CheckAccessToken"));
    runUntilDone();
    // There is no 10, since the chain starts at the check and not with an authorization code. A
    // rejected check isn't reported either: the refresh goes on silently and the caller sees only
    // the profile's 0.
    ASSERT_EQ(codes(), std::vector<int>{0});
    EXPECT_EQ(server->paths(), (std::vector<std::string>{"/sns/auth", "/sns/oauth2/refresh_token",
                                                         "/sns/userinfo"}));
    auto seen = server->seen();
    EXPECT_EQ(seen[1].params.find("refresh_token")->second, REFRESH);
    // The profile is requested with the token from the refresh answer, and the path list above
    // shows that no second check comes between them.
    EXPECT_EQ(seen[2].params.find("access_token")->second, NEW_ACCESS);
    EXPECT_EQ(WXData::RefreshToken(), NEW_REFRESH);
}

TEST_F(SDKCallBackTest, RefusedRefreshFailsAndKeepsTheStoredValues) {
    WXData::AccessToken(ACCESS);
    WXData::RefreshToken(REFRESH);
    WXData::OpenID(OPENID);
    server->reply("/sns/auth", 200, R"({"errcode":42001})");
    // The answer holds an error and a new access token together. The error has to win, or a
    // refused refresh would overwrite the stored token.
    server->reply("/sns/oauth2/refresh_token", 200,
                  std::string(R"({"errcode":40030,"access_token":")") + NEW_ACCESS + R"("})");
    receiver->CheckAccessToken();
    runUntilDone();
    EXPECT_EQ(codes(), std::vector<int>{1});
    EXPECT_FALSE(results[0].json.has_value());
    EXPECT_EQ(WXData::AccessToken(), ACCESS);
    EXPECT_EQ(WXData::RefreshToken(), REFRESH);
    EXPECT_EQ(WXData::OpenID(), OPENID);
}

TEST_F(SDKCallBackTest, EmptyProfileFailsWithTheEmptyAnswer) {
    WXData::AccessToken(ACCESS);
    WXData::OpenID(OPENID);
    server->reply("/sns/auth", 200, R"({"errcode":0})");
    server->reply("/sns/userinfo", 200, "");
    receiver->CheckAccessToken();
    runUntilDone();
    ASSERT_EQ(codes(), std::vector<int>{1});
    // An optional without a value never equals a string, so this passes only when an empty text
    // was really delivered.
    EXPECT_EQ(results[0].json, std::string());
}

TEST_F(SDKCallBackTest, StatusDecidesWhetherAnAnswerCounts) {
    // The check step carries the status under test. A received answer without a body is read
    // (and found to hold no "errcode"); an answer that does not count is never read.
    struct Case {
        const char *name;
        int status;
        std::string logged;
    } cases[] = {
        {"304 counts as received", 304, "token check failed: answer carries no numeric errcode"},
        {"204 counts as received", 204, "token check failed: answer carries no numeric errcode"},
        {"404 does not", 404, "token check failed: no answer (status 404)"},
        {"500 does not", 500, "token check failed: no answer (status 500)"},
        {"302 does not", 302, "token check failed: no answer (status 302)"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the wait would end on the previous case's code. The log lines are cleared
        // for the same reason, so that the expected message belongs to this case.
        results.clear();
        capture.lines.clear();
        WXData::AccessToken(ACCESS);
        WXData::OpenID(OPENID);
        server->reply("/sns/auth", c.status, "");
        receiver->CheckAccessToken();
        runUntilDone();
        EXPECT_EQ(codes(), std::vector<int>{1});
        // Every case ends with code 1, so the log text is what separates an answer that was read
        // from one that was discarded.
        EXPECT_TRUE(capture.contains(c.logged)) << capture.all();
    }
}

TEST_F(SDKCallBackTest, NotModifiedProfileCountsAsReceived) {
    WXData::AccessToken(ACCESS);
    WXData::OpenID(OPENID);
    // The check has to pass, or the chain would never reach the profile request under test.
    server->reply("/sns/auth", 200, R"({"errcode":0})");
    server->reply("/sns/userinfo", 304, "");
    receiver->CheckAccessToken();
    runUntilDone();
    // Received, with the empty body a 304 carries: code 1 with the empty text, not a failure
    // without one.
    ASSERT_EQ(codes(), std::vector<int>{1});
    EXPECT_EQ(results[0].json, std::string());
}

TEST_F(SDKCallBackTest, CheckWithNothingHeldFailsAtOnceWithoutARequest) {
    receiver->CheckAccessToken();
    ASSERT_EQ(codes(), std::vector<int>{1});
    WXData::AccessToken(ACCESS);
    // An access token alone is not enough: the OpenID is still unset after the reset in SetUp, so
    // the second call fails just as directly as the first.
    receiver->CheckAccessToken();
    EXPECT_EQ(codes(), (std::vector<int>{1, 1}));
    // One frame gives a request that was wrongly queued the chance to start before the server's
    // record is checked.
    loop->step();
    EXPECT_TRUE(server->seen().empty());
}

// A null tokenAnswer means the token step succeeds and the check answer is the malformed one. The
// array case is valid JSON, which shows that parsing alone doesn't suffice: the answer must be an
// object. A text "0" likewise does not pass for the number 0.
TEST_F(SDKCallBackTest, MalformedAnswersEndTheChainWithOne) {
    struct Case {
        const char *name;
        const char *tokenAnswer;
        const char *checkAnswer;
        std::vector<std::string> paths;
    } cases[] = {
        {"token answer not JSON", "<html>", "", {"/sns/oauth2/access_token"}},
        {"token answer a JSON array", "[1,2]", "", {"/sns/oauth2/access_token"}},
        {"check without errcode",
         nullptr,
         R"({"errmsg":"ok"})",
         {"/sns/oauth2/access_token", "/sns/auth"}},
        {"check with a text errcode",
         nullptr,
         R"({"errcode":"0"})",
         {"/sns/oauth2/access_token", "/sns/auth"}},
    };
    // The server's record grows over all cases, so each compares only its own tail. The first two
    // add one path each, so the third starts at index 2 and the fourth at 4.
    size_t before = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        if (c.tokenAnswer) {
            server->reply("/sns/oauth2/access_token", 200, c.tokenAnswer);
        } else {
            replyTokens("/sns/oauth2/access_token");
        }
        server->reply("/sns/auth", 200, c.checkAnswer);
        receiver->WXGetToken(CODE);
        runUntilDone();
        EXPECT_EQ(codes(), (std::vector<int>{10, 1}));
        auto paths = server->paths();
        EXPECT_EQ(std::vector<std::string>(paths.begin() + before, paths.end()), c.paths);
        before = paths.size();
    }
}

TEST_F(SDKCallBackTest, ShareEndRunsTheShareCallbackWhenSet) {
    // With no callback set the message still counts as handled. The later count of 1 shows that it
    // was not kept and replayed once a callback existed.
    EXPECT_TRUE(send("OnShareAction"));
    int shares = 0;
    receiver->ShareCallback = [&] { ++shares; };
    EXPECT_TRUE(send("OnShareAction"));
    EXPECT_EQ(shares, 1);
    // Sending to a method name the receiver does not handle returns false, and it must not start a
    // request either.
    EXPECT_FALSE(send("WXApplyToken", CODE));
    EXPECT_TRUE(server->seen().empty());
    EXPECT_EQ(SDKCallBack::Instance, receiver);
}

TEST_F(SDKCallBackTest, WithoutAnAuthCallbackNothingBreaks) {
    // Without the callback no results are recorded, so runUntilDone would wait in vain and the
    // test watches the log instead.
    receiver->AuthCallback = nullptr;
    server->reply("/sns/oauth2/access_token", 500, "");
    receiver->WXGetToken(CODE);
    // The failure's log line is the chain's end: a next step would have been asked before it.
    ASSERT_TRUE(velmor::test::pumpUntil(
        [this] { loop->step(); },
        [this] { return capture.contains("WeChat sign-in: token exchange failed"); }, 10s));
    EXPECT_EQ(server->seen().size(), 1u);
}

// Plain http passes only for the three loopback spellings, https for a remote host too. Another
// scheme is refused even on loopback, and so is text that is no URL.
TEST_F(SDKCallBackTest, PlainHttpToANonLoopbackHostIsRefusedWithoutTraffic) {
    EXPECT_FALSE(CurlSignInHttp::allowedUrl("http://api.example.invalid/sns/auth"));
    EXPECT_FALSE(CurlSignInHttp::allowedUrl("ftp://127.0.0.1/x"));
    EXPECT_FALSE(CurlSignInHttp::allowedUrl("not a url"));
    EXPECT_TRUE(CurlSignInHttp::allowedUrl("http://127.0.0.1:9/x"));
    EXPECT_TRUE(CurlSignInHttp::allowedUrl("http://localhost:9/x"));
    EXPECT_TRUE(CurlSignInHttp::allowedUrl("http://[::1]:9/x"));
    EXPECT_TRUE(CurlSignInHttp::allowedUrl("https://api.example.invalid/x"));

    WXData::SetApiBase("http://api.example.invalid");
    receiver->WXGetToken(CODE);
    runUntilDone();
    EXPECT_EQ(codes(), (std::vector<int>{10, 1}));
    // The .invalid domain never resolves, so code 1 alone could also come from a failed lookup.
    // The log text shows that the request was turned down by the URL rule.
    EXPECT_TRUE(capture.contains("refused"));
}

class SDKCallBackTlsTest : public SDKCallBackTest {
protected:
    // Replaces the base SetUp without calling it and makes no receiver: each test has to call
    // makeReceiver with its own options before using one. All replies are scripted for success, so
    // only the TLS handshake can decide the outcome.
    void SetUp() override {
        WXData::Reset();
        WXData::SetAppInfo(APP_ID, APP_SECRET);
        server = std::make_unique<FakeOAuth>(
            std::make_unique<httplib::SSLServer>(test::fixturePath("server-cert.pem").c_str(),
                                                 test::fixturePath("server-key.pem").c_str()));
        WXData::SetApiBase("https://127.0.0.1:" + std::to_string(server->port()));
        replyTokens("/sns/oauth2/access_token");
        server->reply("/sns/auth", 200, R"({"errcode":0})");
        server->reply("/sns/userinfo", 200, PROFILE);
    }
};

TEST_F(SDKCallBackTlsTest, VerifiedCertificateCompletesTheChain) {
    // The option names the CA file to verify against. It is the only difference from the next
    // test, which uses the defaults.
    makeReceiver({test::fixturePath("test-ca.pem")});
    receiver->WXGetToken(CODE);
    runUntilDone();
    ASSERT_EQ(codes(), (std::vector<int>{10, 0}));
    EXPECT_EQ(results[1].json, PROFILE);
}

TEST_F(SDKCallBackTlsTest, UntrustedCertificateFailsTheChain) {
    makeReceiver({});
    receiver->WXGetToken(CODE);
    runUntilDone();
    // Code 10 still comes first, because it is reported before a connection is tried.
    EXPECT_EQ(codes(), (std::vector<int>{10, 1}));
    // The handshake fails before any HTTP is sent, so the request with the app secret and code
    // never reaches the server.
    EXPECT_TRUE(server->seen().empty());
}

} // namespace
} // namespace velmor
