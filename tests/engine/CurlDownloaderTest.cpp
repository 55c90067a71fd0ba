/*
 * Runs CurlDownloader against a local HTTP server and checks what a WebRequest reports for
 * replies, failures, timeouts, aborts, streams, uploads, local files and shutdown. A request ends
 * in two stages: the worker finishes it, which waitFinished() waits for on any thread, and a later
 * frame of the loop hands it over, which makes isDone() true and runs the callbacks on the main
 * thread. Most tests therefore step frames through Fixture::pump() before they read results.
 * Routes are added before the server starts, and their handlers run outside the test's thread.
 */
#include "engine/CurlDownloader.h"
#include "EngineTestSupport.h"
#include "engine/FrameLoop.h"
#include "engine/Paths.h"
#include "support/LocalHttpServer.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmor::engine {
namespace {

using namespace std::chrono_literals;
using velmor::test::LocalHttpServer;

// The same limit in two types: waitFinished() takes a plain number of seconds, pumpUntil() a
// duration. Change both together.
constexpr double PUMP_LIMIT_SECONDS = 10;
constexpr std::chrono::seconds PUMP_LIMIT{10};

// Copies by range, so zero bytes inside the data are kept.
std::string text(const Bytes &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Members are built from top to bottom and destroyed in reverse, so their order here is part of
// the setup.
struct Fixture {
    // The server goes last: the downloader's kept-alive connections must close first.
    LocalHttpServer http;
    // Has to stand before the downloader, whose initialiser takes this loop's queue.
    FrameLoop loop;
    CurlDownloader downloads{loop.mainThreadQueue()};

    Fixture() { loop.setFast(true); }

    // Steps frames until the request is done on the main thread; false when it takes too long.
    bool pump(WebRequest &request, const std::function<void()> &eachFrame = {}) {
        // eachFrame runs after the frame, so it also sees the state left by the frame that
        // completed the request.
        auto step = [&] {
            loop.step();
            if (eachFrame)
                eachFrame();
        };
        // A request that is already done passes without a further frame, and then eachFrame is not
        // called at all.
        return request.isDone() || velmor::test::pumpUntil(
                                       step, [&] { return request.isDone(); }, PUMP_LIMIT);
    }
};

TEST(CurlDownloaderTest, GetDeliversStatusBodyAndHeadersOnTheMainThreadOnly) {
    Fixture f;
    f.http.server().Get("/Plimo/config/init2_1.json", [](const auto &, httplib::Response &res) {
        res.set_header("X-Probe", "yes");
        res.set_content(R"({"pack_url":"x"})", "application/json");
    });
    f.http.start();
    auto request = f.downloads.get(f.http.url("/Plimo/config/init2_1.json"));
    int doneCalls = 0;
    const auto mainThread = std::this_thread::get_id();
    std::thread::id calledOn;
    // Set after the request was sent, yet it cannot come too late: callbacks need a frame, and
    // none runs before the pump below.
    request->onDone([&](WebRequest &r) {
        ++doneCalls;
        calledOn = std::this_thread::get_id();
        EXPECT_TRUE(r.isDone());
    });
    ASSERT_TRUE(request->waitFinished(PUMP_LIMIT_SECONDS));
    // Finished on the worker, but not done until a frame hands it over.
    EXPECT_FALSE(request->isDone());
    EXPECT_EQ(doneCalls, 0);
    ASSERT_TRUE(f.pump(*request));
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(calledOn, mainThread);
    EXPECT_EQ(request->end(), RequestEnd::Finished);
    EXPECT_EQ(request->statusCode(), 200);
    EXPECT_TRUE(request->succeeded());
    EXPECT_EQ(request->error(), "");
    EXPECT_EQ(request->text(), R"({"pack_url":"x"})");
    // The server sent "X-Probe"; header names are looked up without regard to case.
    EXPECT_EQ(request->responseHeader("x-probe"), "yes");
    EXPECT_FLOAT_EQ(request->progress(), 1.0f);
    EXPECT_EQ(f.downloads.activeCount(), 0);
}

TEST(CurlDownloaderTest, ErrorStatusesKeepTheBodyAndReportAnErrorText) {
    Fixture f;
    f.http.server().Get("/missing", [](const auto &, httplib::Response &res) {
        res.status = 404;
        res.set_content("nothing here", "text/plain");
    });
    // A 304 has no body and lies outside the 2xx range, but it counts as success and leaves the
    // error text empty.
    f.http.server().Get("/cached", [](const auto &, httplib::Response &res) { res.status = 304; });
    f.http.start();
    auto missing = f.downloads.get(f.http.url("/missing"));
    auto cached = f.downloads.get(f.http.url("/cached"));
    ASSERT_TRUE(f.pump(*missing));
    // Both requests run side by side, so this one may already have been delivered while the first
    // was pumped.
    ASSERT_TRUE(f.pump(*cached));
    // end() describes the transfer, which completed; the 404 shows in succeeded() and in the error
    // text instead.
    EXPECT_EQ(missing->end(), RequestEnd::Finished);
    EXPECT_EQ(missing->statusCode(), 404);
    EXPECT_EQ(missing->error(), "404 Not Found");
    EXPECT_FALSE(missing->succeeded());
    EXPECT_EQ(missing->text(), "nothing here");
    EXPECT_EQ(cached->statusCode(), 304);
    EXPECT_TRUE(cached->succeeded());
    EXPECT_EQ(cached->error(), "");
}

TEST(CurlDownloaderTest, UnreachableAndMalformedAddressesEndAsErrorTexts) {
    struct Case {
        const char *name;
        std::string url;
    };
    const velmor::test::RefusingLoopbackPort refused;
    const Case cases[] = {
        {"refused", "http://127.0.0.1:" + std::to_string(refused.port()) + "/x"},
        {"not a URL", "ht!tp://::bad"},
        {"unsupported scheme", "gopher://127.0.0.1/"},
        {"no host", "http:///path"},
        {"empty", ""},
    };
    // One downloader serves all the cases, so a failed request must not keep the next one from
    // running.
    Fixture f;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto request = f.downloads.get(c.url);
        ASSERT_TRUE(f.pump(*request));
        EXPECT_EQ(request->end(), RequestEnd::Failed);
        EXPECT_FALSE(request->error().empty());
        // Status 0 means that no HTTP response was received, which tells these failures apart from
        // an error status such as 404.
        EXPECT_EQ(request->statusCode(), 0);
        EXPECT_FALSE(request->succeeded());
        EXPECT_TRUE(request->bytes().empty());
    }
}

TEST(CurlDownloaderTest, SlowServerTimesOutAndAbortEndsARequest) {
    Fixture f;
    f.http.server().Get("/slow", [&](const auto &, httplib::Response &res) {
        // Far longer than the timeout set below, so the reply cannot arrive first.
        f.http.nap(5000ms);
        res.set_content("late", "text/plain");
    });
    f.http.start();
    RequestOptions options;
    options.url = f.http.url("/slow");
    options.timeout = 0.3;
    auto timed = f.downloads.send(options);
    auto aborted = f.downloads.get(f.http.url("/slow"));
    f.loop.step();
    aborted->abort();
    ASSERT_TRUE(f.pump(*timed));
    // abort() does not complete the request on the spot for the main thread; like any other end it
    // is waited for through frames.
    ASSERT_TRUE(f.pump(*aborted));
    EXPECT_EQ(timed->end(), RequestEnd::TimedOut);
    EXPECT_FALSE(timed->error().empty());
    EXPECT_EQ(aborted->end(), RequestEnd::Aborted);
    EXPECT_EQ(aborted->error(), "Request aborted");
    f.http.stop();
}

TEST(CurlDownloaderTest, StreamedDownloadHandsOverFragmentsAndProgressInOrder) {
    Fixture f;
    constexpr int PIECES = 5;
    constexpr size_t PIECE = 4000;
    std::string body;
    // Five runs of 4000 bytes, 'a' to 'e', 20000 in all. With a different letter in each, a lost,
    // repeated or swapped piece changes the result.
    for (int i = 0; i < PIECES; ++i)
        body += std::string(PIECE, static_cast<char>('a' + i));
    f.http.server().Get("/app.apk", [&](const auto &, httplib::Response &res) {
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&](size_t offset, size_t, httplib::DataSink &sink) {
                                     // The pause spreads the pieces over time, so that frames run
                                     // between them and hand over parts of the body.
                                     f.http.nap(60ms);
                                     // Bounds the piece by what is left: at offset 16000 that is
                                     // min(4000, 4000), which completes the 20000 bytes.
                                     size_t n = std::min(PIECE, body.size() - offset);
                                     sink.write(body.data() + offset, n);
                                     return true;
                                 });
    });
    f.http.start();
    std::string received;
    std::vector<std::uint64_t> reported;
    std::vector<std::uint64_t> totals;
    auto mainThread = std::this_thread::get_id();
    bool offMainThread = false;
    auto request =
        f.downloads.getStreamed(f.http.url("/app.apk"), [&](WebRequest &, StreamReport &report) {
            // Only noted here and checked once after the pump.
            if (std::this_thread::get_id() != mainThread)
                offMainThread = true;
            // The fragments of a report are those that came since the last one, so appending them
            // rebuilds the body, while report.received is the running total.
            for (auto &fragment : report.fragments)
                received += text(fragment);
            reported.push_back(report.received);
            totals.push_back(report.total);
        });
    std::vector<float> progress;
    ASSERT_TRUE(f.pump(*request, [&] { progress.push_back(request->progress()); }));
    EXPECT_FALSE(offMainThread);
    EXPECT_EQ(received, body);
    // A streamed body goes to the callback alone; the request keeps no copy.
    EXPECT_TRUE(request->bytes().empty());
    // A single report would mean that everything was handed over at the end.
    ASSERT_GE(reported.size(), 2u);
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.back(), body.size());
    EXPECT_EQ(totals.back(), body.size());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(),
                            [](float p) { return p > 0.0f && p < 1.0f; }));
    EXPECT_TRUE(request->succeeded());
}

TEST(CurlDownloaderTest, ProgressOfAnUnknownSizeStillGrowsWithEveryPiece) {
    Fixture f;
    constexpr int PIECES = 4;
    f.http.server().Get("/chunked", [&](const auto &, httplib::Response &res) {
        res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink &sink) {
            // Offsets 0, 1000, 2000 and 3000 each send a piece; the call at 4000 ends the body. A
            // chunked reply announces no length, so the client cannot work out a true fraction.
            if (offset >= PIECES * 1000u) {
                sink.done();
                return true;
            }
            f.http.nap(80ms);
            // The temporary string lives until the end of the whole statement, so the pointer is
            // valid during the write.
            sink.write(std::string(1000, 'x').data(), 1000);
            return true;
        });
    });
    f.http.start();
    auto request = f.downloads.get(f.http.url("/chunked"));
    std::vector<float> progress;
    ASSERT_TRUE(f.pump(*request, [&] { progress.push_back(request->progress()); }));
    EXPECT_EQ(request->text(), std::string(PIECES * 1000, 'x'));
    // Nothing yet, and the end (1), are not the part under test.
    std::erase_if(progress, [](float p) { return p == 0.0f || p == 1.0f; });
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Needs at least two different values in between, so progress has to move while the body is
    // still arriving.
    EXPECT_LT(progress.front(), progress.back());
    // The estimate stays below the ceiling however much arrives; only the end takes it to 1.
    EXPECT_LT(progress.back(), WebRequest::UNKNOWN_SIZE_CEILING);
    EXPECT_FLOAT_EQ(request->progress(), 1.0f);
}

TEST(CurlDownloaderTest, PostSendsHeadersAndBody) {
    Fixture f;
    // Joins method, header and body into one reply, so a single comparison covers all three.
    f.http.server().Post("/echo", [](const httplib::Request &req, httplib::Response &res) {
        res.set_content(req.method + "|" + req.get_header_value("Content-Type") + "|" + req.body,
                        "text/plain");
    });
    f.http.start();
    // The length is given because the constructor would otherwise stop at the zero byte and leave
    // just "a".
    std::string payload("a\0b", 3);
    auto request = f.downloads.post(f.http.url("/echo"), Bytes(payload.begin(), payload.end()),
                                    {{"Content-Type", "Content-Type"}});
    ASSERT_TRUE(f.pump(*request));
    EXPECT_EQ(request->text(), "POST|Content-Type|" + payload);
}

TEST(CurlDownloaderTest, MultipartPostCarriesTextAndFileFields) {
    Fixture f;
    std::string seen;
    f.http.server().Post("/upload", [&](const httplib::Request &req, httplib::Response &res) {
        auto name = req.get_file_value("name");
        auto post = req.get_file_value("post");
        // Written by the handler before it replies, and read by the test only after the request
        // has completed.
        seen = name.content + "|" + post.filename + "|" + post.content_type + "|" + post.content;
        res.set_content("ok", "text/plain");
    });
    f.http.start();
    // Holds a zero byte, a byte above the ASCII range and the CR LF pair that multipart bodies use
    // as line ends; all must arrive unchanged.
    Bytes data{0x00, 0xff, 0x10, 0x0d, 0x0a};
    auto request =
        f.downloads.postForm(f.http.url("/upload"), {FormPart::text("name", "10_20_1.amr"),
                                                     FormPart::file("post", data, "10_20_1.amr")});
    ASSERT_TRUE(f.pump(*request));
    EXPECT_EQ(request->text(), "ok");
    // The file part arrives as application/octet-stream although the test names no type for it.
    EXPECT_EQ(seen, "10_20_1.amr|10_20_1.amr|application/octet-stream|" + text(data));
}

TEST(CurlDownloaderTest, LocalFilesAndBuiltinFilesGoThroughTheSameObject) {
    Fixture f;
    velmor::test::TempDir dir;
    std::ofstream(dir.file("version.txt")) << " 1.2.3\n";
    // The built-in path is shared by the whole process, so it is put back for the tests that
    // follow.
    std::string previous = Paths::builtinPath();
    Paths::setBuiltinPath(dir.path().string());
    auto builtin = f.downloads.get(Downloader::builtinUrl("version.txt"));
    auto absolute = f.downloads.get(dir.file("version.txt"));
    auto missing = f.downloads.get(Downloader::builtinUrl("Pack.byte"));
    // Restored before the requests are pumped, so a built-in address must not depend on the path
    // still being set when its result is delivered.
    Paths::setBuiltinPath(previous);
    for (auto *r : {builtin.get(), absolute.get(), missing.get()})
        ASSERT_TRUE(f.pump(*r));
    EXPECT_EQ(builtin->text(), " 1.2.3\n");
    // A local file that was read reports 200, so callers can treat it like a web reply.
    EXPECT_EQ(builtin->statusCode(), 200);
    EXPECT_TRUE(builtin->succeeded());
    EXPECT_EQ(absolute->text(), " 1.2.3\n");
    EXPECT_EQ(missing->end(), RequestEnd::Failed);
    EXPECT_NE(missing->error().find("Pack.byte"), std::string::npos);
}

// The test above reads a local file by asking for it directly; here a server tries to send the
// client to one, which must end as a failure with no bytes.
TEST(CurlDownloaderTest, RedirectToALocalFileIsRefused) {
    Fixture f;
    f.http.server().Get("/jump", [](const auto &, httplib::Response &res) {
        res.set_redirect("file:///etc/hostname");
    });
    f.http.start();
    auto request = f.downloads.get(f.http.url("/jump"));
    ASSERT_TRUE(f.pump(*request));
    EXPECT_EQ(request->end(), RequestEnd::Failed);
    EXPECT_TRUE(request->bytes().empty());
}

TEST(CurlDownloaderTest, WithoutAMainThreadQueueCallersWaitForTheEnd) {
    // Declared before the downloader so that it is destroyed after it.
    LocalHttpServer http;
    http.server().Post("/cmd", [](const httplib::Request &req, httplib::Response &res) {
        res.set_content("re:" + req.body, "application/octet-stream");
    });
    http.start();
    CurlDownloader downloads(nullptr);
    auto request = downloads.post(http.url("/cmd"), Bytes{'x', 'y'});
    ASSERT_TRUE(request->waitFinished(PUMP_LIMIT_SECONDS));
    EXPECT_TRUE(request->succeeded());
    EXPECT_EQ(request->text(), "re:xy");
    // Without a queue there is no frame to hand the request over, so it stays not done for good;
    // waitFinished() is the signal to use.
    EXPECT_FALSE(request->isDone());
}

TEST(CurlDownloaderTest, AnotherThreadCanWaitForTheEnd) {
    Fixture f;
    f.http.server().Get(
        "/a", [](const auto &, httplib::Response &res) { res.set_content("body", "text/plain"); });
    f.http.start();
    auto request = f.downloads.get(f.http.url("/a"));
    std::string seen;
    // No frame runs in this test: once waitFinished() returns true, the text can be read on the
    // waiting thread. The join then orders the write to "seen" before the check.
    std::thread waiter([&] {
        if (request->waitFinished(PUMP_LIMIT_SECONDS))
            seen = request->text();
    });
    waiter.join();
    EXPECT_EQ(seen, "body");
}

// The address is taken by value so that the coroutine keeps its own copy while suspended. The
// other parameters are references and must outlive the task.
Task fetchInTask(Downloader &downloads, std::string url, std::string &out, int &frame) {
    auto request = downloads.get(std::move(url));
    // The local pointer stays in the coroutine's frame, so the request lives on while the task
    // waits for it.
    co_await *request;
    out = request->text();
    frame = FrameLoop::current()->time().frameCount;
}

TEST(CurlDownloaderTest, ATaskWaitsForADownload) {
    Fixture f;
    f.http.server().Get("/a", [](const auto &, httplib::Response &res) {
        res.set_content("for the task", "text/plain");
    });
    f.http.start();
    // An empty component, needed only as the owner that starts the task.
    struct Host : Component {};
    auto &host = f.loop.scene().createGameObject("host").addComponent<Host>();
    std::string out;
    int frame = 0;
    TaskRef task = host.startTask(fetchInTask(f.downloads, f.http.url("/a"), out, frame));
    velmor::test::pumpUntil([&] { f.loop.step(); }, [&] { return !task.isRunning(); }, PUMP_LIMIT);
    EXPECT_EQ(task.state(), TaskState::Finished);
    EXPECT_EQ(out, "for the task");
    // The first frame has number 1, so at least 2 shows that the task was resumed in a later
    // frame.
    EXPECT_GE(frame, 2);
}

TEST(CurlDownloaderTest, ShuttingDownAbortsRequestsInFlight) {
    LocalHttpServer http;
    FrameLoop loop;
    // Set on a server thread and polled by the test, hence atomic.
    std::atomic<bool> arrived{false};
    http.server().Get("/slow", [&](const auto &, httplib::Response &) {
        // Set before the nap, so once the test sees it the server is still holding the request.
        arrived = true;
        http.nap(5000ms);
    });
    http.start();
    WebRequestPtr request;
    {
        // The inner block destroys the downloader, while the pointer outside keeps the request
        // readable.
        CurlDownloader downloads(loop.mainThreadQueue());
        request = downloads.get(http.url("/slow"));
        // In flight: the server holds the request when the downloader goes.
        ASSERT_TRUE(velmor::test::waitUntil([&] { return arrived.load(); }));
    }
    // Already finished without a frame, so the downloader's destructor ended it.
    EXPECT_TRUE(request->finished());
    EXPECT_EQ(request->end(), RequestEnd::Aborted);
    // The queue belongs to the loop and still delivers the aborted request after the downloader
    // has gone.
    loop.step();
    EXPECT_TRUE(request->isDone());
    http.stop();
}

} // namespace
} // namespace velmor::engine
