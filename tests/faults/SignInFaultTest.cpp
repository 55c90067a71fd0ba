// The WeChat sign-in against services that never answer: one that completes TLS and then holds
// the request, and one that takes the TCP connection but never the TLS handshake. Each step has
// connect and overall time limits, so the chain ends in the failure callback (10, then 1)
// instead of staying "started" for ever, and no secret reaches the log.

#include "ProcessFootprint.h"
#include "social/CurlSignInHttp.h"
#include "social/SDKCallBack.h"
#include "social/WXData.h"
#include "support/LogCapture.h"

#include "engine/FrameLoop.h"
#include "engine/GameObject.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velmor::faults {
namespace {

using namespace std::chrono_literals;

const char *const CODE = "authCodeNeverSeen91";
const char *const APP_SECRET = "appSecretNeverSeen37";
// The test process must stay small: a hanging request is no reason to grow.
constexpr long MEMORY_BOUND_KB = 512 * 1024;

std::string dataPath(const char *name) {
    return std::string(VELMOR_SOURCE_DIR) + "/tests/social/data/" + name;
}

// A TLS server on loopback whose every request is held until the server goes.
class SilentTlsServer {
public:
    SilentTlsServer()
        : _server(dataPath("server-cert.pem").c_str(), dataPath("server-key.pem").c_str()) {
        _server.Get(".*", [this](const httplib::Request &, httplib::Response &res) {
            std::unique_lock guard(_lock);
            ++_held;
            _changed.notify_all();
            _changed.wait(guard, [this] { return _release; });
            res.status = 500;
        });
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
        while (!_server.is_running())
            std::this_thread::yield();
    }
    ~SilentTlsServer() {
        {
            std::lock_guard guard(_lock);
            _release = true;
        }
        _changed.notify_all();
        _server.stop();
        _thread.join();
    }
    int port() const { return _port; }
    int held() {
        std::lock_guard guard(_lock);
        return _held;
    }

private:
    httplib::SSLServer _server;
    std::mutex _lock;
    std::condition_variable _changed;
    int _held = 0;
    bool _release = false;
    int _port = 0;
    std::thread _thread;
};

// A listener that is never accepted from: the kernel completes the TCP handshake, nobody ever
// answers the TLS one.
class NoHandshakeListener {
public:
    NoHandshakeListener() {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(_fd, 8);
        socklen_t size = sizeof addr;
        ::getsockname(_fd, reinterpret_cast<sockaddr *>(&addr), &size);
        _port = ntohs(addr.sin_port);
    }
    ~NoHandshakeListener() { ::close(_fd); }
    int port() const { return _port; }

private:
    int _fd = -1;
    int _port = 0;
};

class SignInFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        WXData::Reset();
        WXData::SetAppInfo("wxAppIdNeverSeen", APP_SECRET);
    }
    void TearDown() override {
        loop.reset();
        WXData::Reset();
    }

    // Runs the chain from an authorisation code until it ends; the codes it reported.
    std::vector<int> signIn(CurlSignInHttp::Options options, std::chrono::milliseconds *took) {
        loop = std::make_unique<engine::FrameLoop>();
        loop->setFast(true);
        auto &object = loop->scene().createGameObject(SDKCallBack::RECEIVER_OBJECT_NAME);
        auto &receiver =
            object.addComponent<SDKCallBack>(std::make_unique<CurlSignInHttp>(options));
        std::vector<int> codes;
        receiver.AuthCallback = [&codes](int code, const std::optional<std::string> &) {
            codes.push_back(code);
        };
        auto start = std::chrono::steady_clock::now();
        receiver.WXGetToken(CODE);
        velmor::test::pumpUntil(
            [this] { loop->step(); },
            [&codes] { return !codes.empty() && codes.back() != SDKCallBack::RESULT_STARTED; },
            10s);
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        return codes;
    }

    test::LogCapture capture;
    std::unique_ptr<engine::FrameLoop> loop;
};

TEST_F(SignInFaultTest, AServiceThatNeverAnswersEndsInTheFailureCallback) {
    SilentTlsServer silent;
    NoHandshakeListener noHandshake;
    struct Case {
        const char *name;
        int port;
        std::chrono::milliseconds connectLimit, totalLimit, expected;
    };
    const Case cases[] = {
        {"TLS completes, the answer never comes", silent.port(), 5000ms, 400ms, 400ms},
        {"TCP completes, the TLS handshake never", noHandshake.port(), 300ms, 5000ms, 300ms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        capture.lines.clear();
        WXData::SetApiBase("https://127.0.0.1:" + std::to_string(c.port));
        std::chrono::milliseconds took{};
        std::vector<int> codes =
            signIn({dataPath("test-ca.pem"), c.connectLimit.count(), c.totalLimit.count()}, &took);
        EXPECT_EQ(codes,
                  (std::vector<int>{SDKCallBack::RESULT_STARTED, SDKCallBack::RESULT_FAILED}));
        EXPECT_GE(took, c.expected) << "ended before its time limit";
        EXPECT_LT(took, c.expected + 3s) << "ended long after its time limit";
        EXPECT_TRUE(capture.contains("WeChat sign-in: token exchange failed: no answer (Timeout"))
            << capture.all();
        EXPECT_FALSE(capture.contains(CODE)) << capture.all();
        EXPECT_FALSE(capture.contains(APP_SECRET)) << capture.all();
    }
    EXPECT_EQ(silent.held(), 1) << "the request reached the silent server once";
    EXPECT_LT(ProcessFootprint::peakKb(), MEMORY_BOUND_KB);
}

} // namespace
} // namespace velmor::faults
