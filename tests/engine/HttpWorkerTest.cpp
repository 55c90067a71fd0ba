/*
 * Sends real requests from an HttpWorker to a local HTTP server and checks how they end. Each
 * server route provokes one situation, such as a long body, a stall or a redirect, and run() turns
 * the worker's callback into a blocking call that returns the response. The later tests cover the
 * hooks that can end a request early, aborting and stopping, the order of jobs and answers on the
 * worker's thread, and the policy that refuses addresses before connecting.
 */
#include "engine/HttpWorker.h"
#include "support/LocalHttpServer.h"
#include "support/Loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmor::engine {
namespace {

using namespace std::chrono_literals;
using velmor::test::LocalHttpServer;
using End = HttpResponse::End;

// Upper bound for waits on something that should happen soon; reaching it is a failure. Passing
// runs do not wait this long.
constexpr auto ANSWER_LIMIT = 10s;

struct Fixture {
    // The server goes last: the worker's kept-alive connections must close first.
    LocalHttpServer http;
    HttpWorker worker;

    Fixture() {
        auto &s = http.server();
        s.Get("/hello", [](const httplib::Request &request, httplib::Response &response) {
            // Not the usual 200, so a test that sees 203 knows the status came from this handler
            // and was not a default.
            response.status = 203;
            response.set_header("ETag", "\"v1\"");
            response.set_header("Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT");
            // Repeats both probe headers around a bar. A header that was not sent leaves its side
            // empty, so a plain request gets "hello |".
            response.set_content("hello " + request.get_header_value("X-Probe") + "|" +
                                     request.get_header_value("X-Second"),
                                 "text/plain");
        });
        s.Post("/echo", [](const httplib::Request &request, httplib::Response &response) {
            response.set_content(request.body, "application/octet-stream");
        });
        s.Get("/big", [](const httplib::Request &, httplib::Response &response) {
            response.set_content(std::string(10000, 'x'), "text/plain");
        });
        // No length up front: only the bytes that arrive can show the body is too long.
        s.Get("/bigChunked", [](const httplib::Request &, httplib::Response &response) {
            // The provider is called again with the offset reached so far. Pieces are 1000 bytes,
            // so the tenth call, at offset 9000, completes the 10000 bytes and ends the body.
            response.set_chunked_content_provider("text/plain",
                                                  [](size_t offset, httplib::DataSink &sink) {
                                                      std::string piece(1000, 'y');
                                                      sink.write(piece.data(), piece.size());
                                                      if (offset + piece.size() >= 10000)
                                                          sink.done();
                                                      return true;
                                                  });
        });
        s.Get("/slow", [this](const httplib::Request &, httplib::Response &response) {
            http.nap(3000ms);
            response.set_content("late", "text/plain");
        });
        // A few bytes, then nothing: a stall, not a slow answer.
        s.Get("/stall", [this](const httplib::Request &, httplib::Response &response) {
            response.set_chunked_content_provider("text/plain",
                                                  [this](size_t offset, httplib::DataSink &sink) {
                                                      // The first call sends three bytes; the next one
                                                      // arrives with offset 3 and goes quiet.
                                                      if (offset == 0) {
                                                          sink.write("abc", 3);
                                                          return true;
                                                      }
                                                      http.nap(3000ms);
                                                      sink.done();
                                                      return true;
                                                  });
        });
        // Holds the request until the test is over, after telling the test it is there.
        s.Get("/wait", [this](const httplib::Request &, httplib::Response &response) {
            {
                // Changed under the lock that waitFor() holds while it tests the count, so a
                // request arriving between the test and the sleep is not missed.
                std::lock_guard guard(waitLock);
                ++waiting;
            }
            waitSignal.notify_all();
            http.nap(3000ms);
            response.set_content("late", "text/plain");
        });
        s.Get("/moved", [](const httplib::Request &, httplib::Response &response) {
            response.set_redirect("/hello");
        });
        http.start();
    }

    // The handshake with /wait: true once `count` requests have reached it.
    bool waitFor(int count) {
        std::unique_lock guard(waitLock);
        // The count is not reset between requests, so callers pass the running total for the
        // fixture, not the number of new requests.
        return waitSignal.wait_for(guard, ANSWER_LIMIT, [&] { return waiting >= count; });
    }

    std::mutex waitLock;
    std::condition_variable waitSignal;
    int waiting = 0;

    // Starts the request and blocks until its callback has delivered the response. The callback
    // holds a reference to the local promise, so even after recording a timeout this still waits
    // in get(); returning earlier would leave the callback with a dangling reference.
    HttpResponse run(HttpRequest request) {
        std::promise<HttpResponse> answer;
        auto future = answer.get_future();
        worker.start(std::move(request),
                     [&answer](HttpResponse response) { answer.set_value(std::move(response)); });
        if (future.wait_for(ANSWER_LIMIT) != std::future_status::ready)
            ADD_FAILURE() << "no answer in time";
        return future.get();
    }
};

HttpRequest get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

TEST(HttpWorkerTest, AnswersCarryStatusReasonBodyAndLowerCaseHeaders) {
    Fixture f;
    HttpRequest request = get(f.http.url("/hello"));
    // Request headers are given as whole "Name: value" lines, while response headers come back as
    // a map.
    request.headers = {"X-Probe: bytes=5-", "X-Second: 2"};
    HttpResponse answer = f.run(std::move(request));
    EXPECT_EQ(answer.end, End::Done);
    EXPECT_EQ(answer.status, 203);
    EXPECT_EQ(answer.reason, "Non-Authoritative Information");
    EXPECT_EQ(answer.body, "hello bytes=5-|2");
    // Names are lowered to make lookups predictable; values stay as sent, including the quotes
    // that belong to an ETag.
    EXPECT_EQ(answer.headers["etag"], "\"v1\"");
    EXPECT_EQ(answer.headers["last-modified"], "Tue, 01 Dec 2026 10:00:00 GMT");
    EXPECT_TRUE(answer.connected);
    EXPECT_FALSE(answer.tooLarge);
}

TEST(HttpWorkerTest, PostSendsTheBodyAndAnEmptyMethodWithABodyIsAPost) {
    Fixture f;
    for (const char *method : {"POST", ""}) {
        SCOPED_TRACE(method);
        HttpRequest request = get(f.http.url("/echo"));
        request.method = method;
        // The explicit length keeps the zero byte in the middle. Code that treated the body as a C
        // string would send or return just "a".
        request.body = std::string("a\0b", 3);
        HttpResponse answer = f.run(std::move(request));
        EXPECT_EQ(answer.end, End::Done);
        EXPECT_EQ(answer.body, std::string("a\0b", 3));
    }
}

TEST(HttpWorkerTest, EachLimitEndsItsRequestWithItsOwnState) {
    Fixture f;
    struct Case {
        const char *name;
        std::string url;
        std::function<void(HttpRequest &)> limit;
        End end;
        bool tooLarge;
        bool connected;
    };
    // Supplies the port for the row in which the connection is refused, so that request must
    // report that it was not connected.
    const velmor::test::RefusingLoopbackPort refused;
    // The limit on the body is inclusive: 10000 bytes pass with a limit of 10000. Both routes fail
    // at 4096, one with a length announced and one without, and tooLarge sets these failures apart
    // from the rest. The connected flag separates requests that reached the server from those that
    // ended earlier.
    const Case cases[] = {
        {"body over the limit, length known", f.http.url("/big"),
         [](HttpRequest &r) { r.maxBodyBytes = 4096; }, End::Failed, true, true},
        {"body over the limit, chunked", f.http.url("/bigChunked"),
         [](HttpRequest &r) { r.maxBodyBytes = 4096; }, End::Failed, true, true},
        {"body within the limit", f.http.url("/big"),
         [](HttpRequest &r) { r.maxBodyBytes = 10000; }, End::Done, false, true},
        {"overall time", f.http.url("/slow"), [](HttpRequest &r) { r.timeoutMs = 200; },
         End::TimedOut, false, true},
        {"stall", f.http.url("/stall"),
         [](HttpRequest &r) {
             // Three bytes followed by silence stay below 100, so the one-second window runs out
             // and the request ends as timed out, well before the handler wakes.
             r.lowSpeedBytes = 100;
             r.lowSpeedSeconds = 1;
         },
         End::TimedOut, false, true},
        {"nobody listening", "http://127.0.0.1:" + std::to_string(refused.port()) + "/",
         [](HttpRequest &) {}, End::Failed, false, false},
        {"not the web", "file:///etc/hostname", [](HttpRequest &) {}, End::Failed, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = get(c.url);
        // A fresh connection each: a reused one has no connect of its own to report.
        request.keepAlive = false;
        c.limit(request);
        auto began = std::chrono::steady_clock::now();
        HttpResponse answer = f.run(std::move(request));
        EXPECT_EQ(answer.end, c.end);
        EXPECT_EQ(answer.tooLarge, c.tooLarge);
        EXPECT_EQ(answer.connected, c.connected);
        // No row may hand back more than the 10000 bytes the largest route sends.
        EXPECT_LT(answer.body.size(), 10001u);
        if (c.end != End::Done)
            EXPECT_FALSE(answer.error.empty());
        // Every limit ends well before the slow handlers would have answered.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 2900ms);
    }
}

TEST(HttpWorkerTest, TheHeaderHookSeesOnlyTheFinalResponseAndMayRefuseIt) {
    Fixture f;
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        std::vector<int> seen;
        HttpRequest request = get(f.http.url("/moved"));
        // The redirect answers without an ETag and leads to /hello, which has one and answers 203.
        // A hook called for the redirect too would record a second status and fail the header
        // check.
        request.followRedirects = true;
        request.onHeaders = [&](int status, const std::map<std::string, std::string> &headers) {
            seen.push_back(status);
            EXPECT_EQ(headers.count("etag"), 1u);
            return accept;
        };
        HttpResponse answer = f.run(std::move(request));
        EXPECT_EQ(seen, std::vector<int>{203});
        // Refusing in the hook ends the request as failed before any body is kept; accepting gives
        // the normal body, with both probe headers missing.
        EXPECT_EQ(answer.end, accept ? End::Done : End::Failed);
        EXPECT_EQ(answer.body, accept ? "hello |" : "");
    }
}

TEST(HttpWorkerTest, TheBodyHookTakesTheBodyInPiecesAndMayStopIt) {
    Fixture f;
    // 0 means take everything and 1 means refuse at the first piece.
    for (std::size_t stopAfter : {std::size_t(0), std::size_t(1)}) {
        SCOPED_TRACE(stopAfter);
        std::string taken;
        std::size_t pieces = 0;
        HttpRequest request = get(f.http.url("/bigChunked"));
        request.onBody = [&](const char *data, std::size_t size) {
            taken.append(data, size);
            // With 0 the left side is true and nothing is counted. With 1 the first call counts to
            // 1, and 1 < 1 is false, so the transfer stops there. The piece has been appended by
            // then, so taken may hold data, but less than the full body.
            return stopAfter == 0 || ++pieces < stopAfter;
        };
        HttpResponse answer = f.run(std::move(request));
        // Bytes given to the hook are not also collected in the response, whether or not the
        // transfer completes.
        EXPECT_TRUE(answer.body.empty());
        if (stopAfter == 0) {
            EXPECT_EQ(answer.end, End::Done);
            EXPECT_EQ(taken, std::string(10000, 'y'));
        } else {
            EXPECT_EQ(answer.end, End::Failed);
            EXPECT_LT(taken.size(), 10000u);
        }
    }
}

TEST(HttpWorkerTest, AbortTheTurnHookAndStopEndRequestsAsAborted) {
    Fixture f;
    struct Case {
        const char *name;
        std::function<void(HttpWorker &, HttpWorker::Id)> end;
        bool turnRefuses;
    };
    const Case cases[] = {
        {"abort", [](HttpWorker &w, HttpWorker::Id id) { w.abort(id); }, false},
        {"turn hook", [](HttpWorker &, HttpWorker::Id) {}, true},
        {"stop", [](HttpWorker &w, HttpWorker::Id) { w.stop(); }, false},
    };
    // Kept across the cases because the fixture's count of waiting requests keeps growing: the
    // cases wait for 1, 2 and 3.
    int reached = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<HttpResponse> answer;
        auto future = answer.get_future();
        // Set by the test thread while the hook reads it, hence atomic. It starts false so that
        // the hook lets the request get as far as the server.
        std::atomic<bool> refuse{false};
        HttpRequest request = get(f.http.url("/wait"));
        if (c.turnRefuses)
            request.onTurn = [&refuse] { return !refuse; };
        auto id = f.worker.start(std::move(request), [&answer](HttpResponse response) {
            answer.set_value(std::move(response));
        });
        // The handshake: the server holds the request, so the end can only come from the case.
        ASSERT_TRUE(f.waitFor(++reached));
        // Set in each case, but read just where the hook was installed; for the turn hook this is
        // what ends the request.
        refuse = true;
        c.end(f.worker, id);
        // Shorter than the 3000ms the handler holds the request, so an ordinary late answer cannot
        // pass for an abort.
        ASSERT_EQ(future.wait_for(2000ms), std::future_status::ready);
        EXPECT_EQ(future.get().end, End::Aborted);
        EXPECT_EQ(f.worker.activeCount(), 0);
        // The worker still serves (after stop() it starts again).
        EXPECT_EQ(f.run(get(f.http.url("/hello"))).end, End::Done);
    }
}

TEST(HttpWorkerTest, JobsRunOnTheWorkerInOrderWithRequests) {
    Fixture f;
    // Needs no lock: the jobs and the answer all append on the worker's thread, and the test
    // thread reads after the promise, set after the last append, has become ready.
    std::vector<std::string> order;
    std::promise<void> last;
    std::thread::id jobThread, answerThread;
    f.worker.post([&](bool stopping) {
        EXPECT_FALSE(stopping);
        jobThread = std::this_thread::get_id();
        order.push_back("job 1");
    });
    f.worker.start(get(f.http.url("/hello")), [&](HttpResponse) {
        answerThread = std::this_thread::get_id();
        order.push_back("answer");
        // Posted from inside the answer's callback, after "answer" has been recorded, so this job
        // can only come last.
        f.worker.post([&](bool) {
            order.push_back("job 2");
            last.set_value();
        });
    });
    ASSERT_EQ(last.get_future().wait_for(ANSWER_LIMIT), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<std::string>{"job 1", "answer", "job 2"}));
    EXPECT_EQ(jobThread, answerThread);
    EXPECT_NE(jobThread, std::this_thread::get_id());
}

TEST(HttpWorkerTest, ATlsPolicyDecidesWhichAddressesMayBeRequested) {
    struct Case {
        const char *url;
        bool anywhere;
        bool loopbackOnly;
    };
    const Case cases[] = {
        {"https://api.example.invalid/x", true, true},
        {"http://api.example.invalid/sns/auth", true, false},
        {"http://127.0.0.1:9/x", true, true},
        {"http://localhost:9/x", true, true},
        {"http://[::1]:9/x", true, true},
        {"ftp://127.0.0.1/x", true, false}, // Anywhere leaves it to the protocol list
        {"not a url", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        TlsPolicy anywhere;
        TlsPolicy loopback{TlsPolicy::PlainHttp::LoopbackOnly, {}};
        EXPECT_EQ(anywhere.allows(c.url), c.anywhere);
        EXPECT_EQ(loopback.allows(c.url), c.loopbackOnly);
    }
    // A refused address never reaches the network and says why.
    HttpWorker worker;
    std::promise<HttpResponse> answer;
    HttpRequest request = get("http://api.example.invalid/x");
    request.tls.plainHttp = TlsPolicy::PlainHttp::LoopbackOnly;
    worker.start(std::move(request), [&](HttpResponse r) { answer.set_value(std::move(r)); });
    HttpResponse refused = answer.get_future().get();
    EXPECT_EQ(refused.end, End::Failed);
    EXPECT_FALSE(refused.connected);
    // The host name ends in .invalid, which is reserved and does not resolve, so a failed lookup
    // would also end as Failed and unconnected. The text is what proves the policy refused it.
    EXPECT_EQ(refused.error, "refused: only https, or http to a loopback host, is allowed");
}

} // namespace
} // namespace velmor::engine
