// Drives `velmor-wire load` against game servers started here on loopback, with a few hundred
// clients for a second or two each.

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "devserver/GameServer.h"
#include "devserver/HttpGameServer.h"
#include "net/client/data/TObject.h"
#include "support/ChildProcess.h"
#include "support/Wait.h"

namespace {

using velmor::devserver::GameServer;

struct LoadRun {
    int status;
    std::string out;
};

// The command goes through a system shell, which is why the JSON arguments below stand in single
// quotes. Standard error is folded into the output, so progress, failures and the summary are all
// searched in one text.
LoadRun load(const std::string &args) {
    std::string command = std::string(VELMOR_BIN_DIR) + "/velmor-wire load " + args + " 2>&1";
    auto run = velmor::test::runCommand(command);
    return {run.status, run.out};
}

// The latencies are in microseconds, as the "us" in the summary line says.
struct Summary {
    unsigned long long requests = 0, errors = 0, rps = 0, p50 = 0, p90 = 0, p99 = 0, p999 = 0,
                       max = 0;
};

// The last line, exactly as scripts read it.
bool lastLine(const std::string &out, Summary &s) {
    std::string text = out;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // With a single line nothing is found, and npos + 1 wraps to 0, so the whole text is taken.
    // The line is kept in a variable because the match results point into it.
    std::string line = text.substr(text.rfind('\n') + 1);
    std::smatch m;
    static const std::regex pattern("load: requests=(\\d+) errors=(\\d+) rps=(\\d+) p50=(\\d+)us "
                                    "p90=(\\d+)us p99=(\\d+)us p999=(\\d+)us max=(\\d+)us");
    if (!std::regex_match(line, m, pattern))
        return false;
    // The order must be that of the groups in the pattern. Group 0 is the whole match, hence the i
    // + 1 below.
    unsigned long long *fields[] = {&s.requests, &s.errors, &s.rps,  &s.p50,
                                    &s.p90,      &s.p99,    &s.p999, &s.max};
    for (int i = 0; i < 8; ++i)
        *fields[i] = std::stoull(m[i + 1]);
    return true;
}

// The pid keeps test processes that run at the same time from writing to one file.
std::string tempPath(const std::string &name) {
    return testing::TempDir() + "load-" + std::to_string(getpid()) + "-" + name;
}

// The server is returned as a temporary, so since C++17 it is built directly in the caller's
// variable and is neither copied nor moved.
GameServer quietServer() {
    velmor::devserver::GameServerOptions options;
    options.recordFrames = false;
    return GameServer(options);
}

TEST(LoadCommandTest, ClosedLoopWithHundredsOfClientsReportsEveryAnswer) {
    velmor::devserver::GameServerOptions options;
    options.recordFrames = false;
    GameServer server(options);
    std::string json = tempPath("closed.json");
    LoadRun run =
        load(server.address() + " echo '{\"n\":1}' --clients 300 --seconds 2 --json " + json);
    ASSERT_EQ(run.status, 0) << run.out;
    Summary s;
    ASSERT_TRUE(lastLine(run.out, s)) << run.out;
    // 300 clients sending just once would give 300, so anything above shows that clients go on
    // after their first answer.
    EXPECT_GT(s.requests, 300u) << "every client sends again when its answer comes";
    EXPECT_EQ(s.errors, 0u) << run.out;
    EXPECT_LE(s.p50, s.p90);
    EXPECT_LE(s.p90, s.p99);
    EXPECT_LE(s.p99, s.p999);
    EXPECT_LE(s.p999, s.max);
    // The server may have seen more: a request still under way when the time is up need not have
    // been counted by the client.
    EXPECT_GE(server.requestCount(), s.requests) << "each counted answer was a real request";
    EXPECT_NE(run.out.find("load: 1s rps="), std::string::npos) << "a progress line a second";
    EXPECT_NE(run.out.find("load: 2s rps="), std::string::npos);
    EXPECT_NE(run.out.find("connections opened=300 failed=0 closed=0"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("load: errors by status: none"), std::string::npos);

    std::ifstream in(json);
    auto j = nlohmann::json::parse(in);
    EXPECT_EQ(j["requests"].get<unsigned long long>(), s.requests);
    EXPECT_EQ(j["latency_us"]["p99"].get<unsigned long long>(), s.p99);
    EXPECT_EQ(j["connections"]["opened"].get<int>(), 300);
    // The buckets must add up to the number of answers, which the report keeps apart from the
    // number of requests.
    unsigned long long inBuckets = 0;
    for (const auto &b : j["histogram"])
        inBuckets += b["count"].get<unsigned long long>();
    EXPECT_EQ(inBuckets, j["answered"].get<unsigned long long>());
    EXPECT_EQ(j["progress"].size(), 2u);
}

// A failed request still counts as a request, so with every answer refused the two numbers are
// equal instead of adding up.
TEST(LoadCommandTest, ErrorsAreCountedByStatus) {
    GameServer server = quietServer();
    LoadRun run = load(server.address() + " result '{\"code\":3}' --clients 50 --seconds 1");
    ASSERT_EQ(run.status, 0) << run.out;
    Summary s;
    ASSERT_TRUE(lastLine(run.out, s)) << run.out;
    EXPECT_GT(s.requests, 0u);
    EXPECT_EQ(s.errors, s.requests) << "every answer carries result 3";
    EXPECT_NE(run.out.find("errors by status: result 3=" + std::to_string(s.errors)),
              std::string::npos)
        << run.out;
}

TEST(LoadCommandTest, OpenLoopKeepsTheRateAndShowsTheServersQueue) {
    GameServer server = quietServer();
    // Within the server's reach: about the rate asked for, answered quickly.
    LoadRun steady = load(server.address() + " echo --clients 20 --seconds 2 --rate 1000");
    ASSERT_EQ(steady.status, 0) << steady.out;
    Summary s;
    ASSERT_TRUE(lastLine(steady.out, s)) << steady.out;
    // The plan is 1000 a second for 2 seconds, 2000 in all. The lower bound allows for 15 percent
    // missing on a busy machine, the upper one for a single extra request per client.
    EXPECT_GE(s.requests, 1700u) << steady.out;
    EXPECT_LE(s.requests, 2000u + 20u) << "never more than planned";
    EXPECT_EQ(s.errors, 0u) << steady.out;

    // One client, every answer 100 ms late, at most 64 in flight: the server can take 640
    // requests a second, 1000 are planned, so the queue grows. Measured from the planned time
    // the latencies grow with it; measured from the send (closed loop) they would not.
    LoadRun behind =
        load(server.address() + " delay '{\"ms\":100}' --clients 1 --seconds 2 --rate 1000");
    Summary b;
    ASSERT_TRUE(lastLine(behind.out, b)) << behind.out;
    // After one second 1000 requests are planned and about 640 taken, so some 360 wait, more than
    // half a second of work. The bound of 250 ms is well below that and still 2.5 times the bare
    // delay.
    EXPECT_GE(b.p99, 250000u) << behind.out;
    LoadRun closed = load(server.address() + " delay '{\"ms\":100}' --clients 1 --seconds 2");
    Summary c;
    ASSERT_TRUE(lastLine(closed.out, c)) << closed.out;
    EXPECT_GE(c.p50, 100000u);
    // In the closed loop the client sends only after an answer, so no queue builds up and the
    // median stays near the 100 ms delay.
    EXPECT_LT(c.p50, b.p99 / 2) << closed.out;
}

TEST(LoadCommandTest, EventsAreCountedAndGapsTold) {
    GameServer server = quietServer();
    constexpr int CLIENTS = 10;
    // The load command blocks until its run is over, so it gets a thread of its own while this one
    // pushes the events.
    auto run = std::async(std::launch::async, [&] {
        return load(server.address() + " nop --clients " + std::to_string(CLIENTS) +
                    " --seconds 2 --events");
    });
    // An event reaches only clients that are connected when it is pushed, so all ten must be there
    // first; otherwise the totals below would not come out.
    velmor::test::waitUntil([&] { return server.connectionCount() >= CLIENTS; },
                            std::chrono::seconds(10), std::chrono::milliseconds(5));
    ASSERT_EQ(server.connectionCount(), CLIENTS);
    // 3 comes after 4 (late), 3 again (a duplicate), 6 never comes (lost).
    for (int seq : {0, 1, 2, 4, 3, 3, 5, 7}) {
        auto p = velmor::client::TObject::newInstance();
        p->putInt("seq", seq);
        server.pushEvent("tick", p);
    }
    LoadRun r = run.get();
    ASSERT_EQ(r.status, 0) << r.out;
    // Eight pushes to ten clients make 80, the duplicate included.
    EXPECT_NE(r.out.find("load: events=80 "), std::string::npos) << r.out;
    // Per client just one number, 6, is lost. The 3 is missing when 4 arrives but turns up
    // afterwards, so it counts as late and not as lost.
    EXPECT_NE(r.out.find("lost=10 late=10 duplicate=10"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("events_per_client="), std::string::npos) << r.out;
}

TEST(LoadCommandTest, OverHttp) {
    velmor::devserver::HttpGameServer server;
    std::string address = "127.0.0.1:" + std::to_string(server.port());
    LoadRun ok = load(address + " echo '{\"h\":1}' --http --clients 20 --seconds 1");
    ASSERT_EQ(ok.status, 0) << ok.out;
    Summary s;
    ASSERT_TRUE(lastLine(ok.out, s)) << ok.out;
    EXPECT_GT(s.requests, 20u);
    EXPECT_EQ(s.errors, 0u) << ok.out;
    LoadRun missing = load(address + " status404 --http --clients 5 --seconds 1");
    Summary m;
    ASSERT_TRUE(lastLine(missing.out, m)) << missing.out;
    // Over HTTP a status such as 404 makes the answer an error, even though the exchange itself
    // worked.
    EXPECT_EQ(m.errors, m.requests);
    EXPECT_NE(missing.out.find("http 404="), std::string::npos) << missing.out;
}

// Two different failures: the first server accepts and then closes, so its clients count as closed
// and a summary is still printed. Once it is stopped nothing accepts at that address, the clients
// count as failed, and the command exits with 1.
TEST(LoadCommandTest, RefusedAndClosingServers) {
    velmor::devserver::GameServerOptions options;
    options.closeOnAccept = true;
    GameServer closing(options);
    LoadRun closed = load(closing.address() + " echo --clients 20 --seconds 1");
    EXPECT_NE(closed.out.find("closed=20"), std::string::npos) << closed.out;
    Summary s;
    EXPECT_TRUE(lastLine(closed.out, s)) << closed.out;
    closing.stop();
    LoadRun refused = load(closing.address() + " echo --clients 5 --seconds 1");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("failed=5"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("no client could connect"), std::string::npos);
}

// The first two cases leave out a required option. The last has both of them and is refused for
// the pair --events and --http.
TEST(LoadCommandTest, UsageErrors) {
    struct Case {
        const char *name;
        std::string args;
    } cases[] = {
        {"no clients", "127.0.0.1:9 echo --seconds 1"},
        {"no seconds", "127.0.0.1:9 echo --clients 1"},
        {"bad JSON", "127.0.0.1:9 echo '{nope' --clients 1 --seconds 1"},
        {"events over HTTP", "127.0.0.1:9 echo --clients 1 --seconds 1 --events --http"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoadRun run = load(c.args);
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_NE(run.out.find("velmor-wire load: "), std::string::npos) << run.out;
    }
}

} // namespace
