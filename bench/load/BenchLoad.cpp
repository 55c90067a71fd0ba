// Load run: many TCP clients in one process against the dev game server, each with requests in
// flight all the time, pings, events it asked for and events the server sends to everyone.
// Every response and event is checked against the client that should get it; memory is sampled
// through the run to show it stays bounded.
//
// VELMOR_LOAD_CLIENTS (default 500) and VELMOR_LOAD_SECONDS (default 60) change the run. Exits
// non-zero when anything was lost or misrouted, or memory kept growing.
//
// Then `velmor-wire load` runs as a separate process against the same server:
// VELMOR_LOAD_WIRE_CLIENTS (default 10000) connections for VELMOR_LOAD_WIRE_SECONDS (default 30)
// from one process. Its peak RSS per connection is printed (and must stay within
// WIRE_KB_PER_CLIENT), and its requests/s are compared with the facade run's (BENCH line).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "devserver/GameServer.h"
#include "net/client/NetManager.h"
#include "net/client/VelmorClient.h"
#include "net/client/base/Logger.h"
#include "net/client/data/TObject.h"

using namespace velmor;
using namespace velmor::client;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int PING_SECONDS = 2;      // TIMEOUT_TIME: the ping interval of every client
constexpr int IN_FLIGHT = 2;         // requests each client keeps outstanding
constexpr int EVENTS_PER_PUSH = 2;   // events a "push" request asks for
constexpr int TICK_MS = 500;         // server-wide event period
constexpr int WARM_SECONDS = 10;     // memory after this is the reference
constexpr double GROWTH_LIMIT = 0.2; // allowed memory growth after warm-up
constexpr int DRAIN_SECONDS = 10;
constexpr double WIRE_KB_PER_CLIENT = 20; // peak RSS of the load generator per connection
constexpr double WIRE_GOAL_RATIO = 2;     // its requests/s against the facade run's

// The fallback applies only when the variable is unset; text that is not a number gives 0 through
// atoi.
int envInt(const char *name, int fallback) {
    const char *text = std::getenv(name);
    return text ? std::atoi(text) : fallback;
}

// The second field of statm counts resident pages. With pages of 4096 bytes the factor is 4, so
// 1000 pages give 4000 KB.
long rssKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Lost messages are not counted here but derived from the slots by pending and missedTicks.
// Nothing is locked, which holds as long as the callbacks run on the thread that pumps NetManager.
struct Counters {
    std::uint64_t sent = 0, answered = 0, events = 0, ticks = 0;
    std::uint64_t misrouted = 0, failed = 0;
};

// What one client still has to receive. send raises outstanding and eventsExpected, onAnswer and
// onEvent lower them, and both are back at zero once everything has arrived.
struct Slot {
    std::shared_ptr<VelmorClient> client;
    int index = 0;
    int nextSeq = 0;
    int outstanding = 0;
    int eventsExpected = 0; // asked-for events not yet received
    int lastEventSeq = -1;
    // Starts at -1 so that tick 0, the first one sent, passes the "last plus one" test.
    int lastTick = -1;
    int codes = 0; // connection statuses after Connect
};

// Owns the clients and checks what they receive. The constructor starts the connections, connect
// waits for them, and frame then sends and pumps. Answers and events come back through callbacks
// that find their slot by index and compare the content with what that client asked for. The
// callbacks hold `this`, so the object must stay where it is while they can still run.
class LoadRun {
public:
    LoadRun(const std::string &address, int clients) : _slots(static_cast<std::size_t>(clients)) {
        for (int i = 0; i < clients; ++i) {
            Slot &slot = _slots[static_cast<std::size_t>(i)];
            // The index is set before listen copies it into the callbacks, and the listeners are
            // in place before the connection starts.
            slot.index = i;
            slot.client = VelmorClient::create(address, "load", ConnectionProtocol::Tcp);
            listen(slot);
            slot.client->connect();
        }
    }

    // Pumps events while it waits, up to the given number of seconds. The result may be lower than
    // the number of clients; main then carries on, but the run ends as FAIL.
    int connect(int seconds) {
        auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (connected() < static_cast<int>(_slots.size()) && Clock::now() < deadline)
            NetManager::processEvents();
        return connected();
    }

    int connected() const {
        return static_cast<int>(std::count_if(
            _slots.begin(), _slots.end(), [](const Slot &s) { return s.client->isConnected(); }));
    }

    // One frame of the owner: top every client up to IN_FLIGHT requests, then pump.
    void frame() {
        // The inner loop ends because each send raises outstanding; room for new requests comes
        // back when answers arrive in processEvents.
        for (auto &slot : _slots)
            while (slot.client->isConnected() && slot.outstanding < IN_FLIGHT)
                send(slot);
        NetManager::processEvents();
    }

    // Answers and asked-for events still to come. A client with one echo and one push in flight
    // counts 4: two answers and two events.
    std::uint64_t pending() const {
        std::uint64_t n = 0;
        for (const auto &slot : _slots)
            n += static_cast<std::uint64_t>(slot.outstanding + slot.eventsExpected);
        return n;
    }

    // Ticks the server sent that a client did not get.
    std::uint64_t missedTicks(int ticksSent) const {
        // Ticks are numbered from 0, so after 10 ticks the last is 9. A client whose last tick was
        // 7 adds 2, one that got none adds 10. A gap in the middle does not show here; onEvent
        // counts it as misrouted.
        std::uint64_t n = 0;
        for (const auto &slot : _slots)
            n += static_cast<std::uint64_t>(ticksSent - 1 - slot.lastTick);
        return n;
    }

    // Counts connection statuses other than Connect, not clients, so one client can add more than
    // one.
    int dropped() const {
        int n = 0;
        for (const auto &slot : _slots)
            n += slot.codes;
        return n;
    }

    void killAll() {
        for (auto &slot : _slots)
            NetManager::killConnection(slot.client->getId());
    }

    Counters counters;

private:
    void listen(Slot &slot) {
        int index = slot.index;
        slot.client->addEventListener(VelmorClient::EVENT_CONNECT, [this, index](Event &evt) {
            // any_cast throws std::bad_any_cast unless the type named here is exactly the stored
            // one.
            if (std::any_cast<SocketCode>(evt.getParameter(VelmorClient::PARAM_CODE)) !=
                SocketCode::Connect)
                ++_slots[static_cast<std::size_t>(index)].codes;
        });
        slot.client->addEventListener(VelmorClient::EVENT_ONEVENT, [this, index](Event &evt) {
            onEvent(_slots[static_cast<std::size_t>(index)],
                    *std::any_cast<std::shared_ptr<Message>>(evt.getParameter("msg")));
        });
    }

    // Handles two kinds of event: numbered ticks for everyone, and the events this client asked
    // for with a push. Both are held against the slot's last number to find gaps and wrong order.
    void onEvent(Slot &slot, const Message &msg) {
        if (msg.command == "tick") {
            int n = msg.param ? msg.param->getInt("n") : -1;
            // After tick 4 only 5 is right. If 7 comes instead, that is one misrouted event
            // however wide the gap, and 8 is then accepted again because lastTick moves on to 7.
            if (n != slot.lastTick + 1)
                ++counters.misrouted;
            slot.lastTick = n;
            ++counters.ticks;
            return;
        }
        ++counters.events;
        // Lowered before the content is checked, so a wrong event counts as misrouted and not as
        // lost too.
        --slot.eventsExpected;
        // Missing parameters give -1, which matches no slot index and is therefore counted as
        // misrouted.
        int client = msg.param ? msg.param->getInt("client") : -1;
        // Pushes have the numbers 3, 7, 11 and so on, with two events each, so a client sees 3, 3,
        // 7, 7. An equal number is therefore fine and only a lower one is wrong.
        int seq = msg.param ? msg.param->getInt("seq") : -1;
        // Events of one push arrive together; pushes of a client arrive in order.
        if (msg.command != "mine" || client != slot.index || seq < slot.lastEventSeq)
            ++counters.misrouted;
        slot.lastEventSeq = seq;
    }

    void send(Slot &slot) {
        int seq = slot.nextSeq++;
        // Every fourth request is a push, the others are echoes.
        bool push = seq % 4 == 3;
        std::string mine =
            R"({"client":)" + std::to_string(slot.index) + R"(,"seq":)" + std::to_string(seq) + "}";
        // For client 5 and number 7 the push text is
        // {"cmd":"mine","count":2,"p":{"client":5,"seq":7}}; an echo sends just the inner object.
        std::string text = push ? R"({"cmd":"mine","count":)" + std::to_string(EVENTS_PER_PUSH) +
                                      R"(,"p":)" + mine + "}"
                                : mine;
        // The counts go up before the request is sent, so an answer or event finds them already
        // raised, whichever of the two arrives first.
        ++slot.outstanding;
        // Expected from the moment of sending. If the push fails and its events do not come, they
        // stay in pending and end up as lost.
        if (push)
            slot.eventsExpected += EVENTS_PER_PUSH;
        ++counters.sent;
        int index = slot.index;
        slot.client->sendText(push ? "push" : "echo", text,
                              [this, index, seq, push](MessageResponse &r) {
                                  onAnswer(_slots[static_cast<std::size_t>(index)], seq, push, r);
                              });
    }

    // Runs once for an answer, with the number and kind of the request kept by the callback that
    // send made.
    void onAnswer(Slot &slot, int seq, bool push, MessageResponse &r) {
        // Lowered before the return code is looked at, so a failed request also frees its place
        // and the client keeps sending.
        --slot.outstanding;
        ++counters.answered;
        if (r.returnCode != 0) {
            ++counters.failed;
            return;
        }
        if (push)
            return; // its answer carries the request's own parameters only on echo
        const auto &p = r.messageData->param;
        // An echo returns the parameters it was sent, so both the client and the number must be
        // those of the request this callback belongs to.
        if (!p || p->getInt("client") != slot.index || p->getInt("seq") != seq)
            ++counters.misrouted;
    }

    std::vector<Slot> _slots;
};

// The defaults describe a run that did not happen: ran stays false when the program path or the
// pipe cannot be had, and status stays -1 when the process did not exit by itself.
struct WireRun {
    bool ran = false;
    int status = -1;
    long peakRssKb = 0;
    double cpuSeconds = 0, wallSeconds = 0;
    double rps = 0;
    unsigned long long requests = 0, errors = 0;
    std::string lastLine, connections;
};

// velmor-wire from the folder this program is in, its output read through a pipe, its peak
// RSS from wait4.
WireRun runWire(const std::string &address, int clients, int seconds) {
    WireRun result;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return result;
    // readlink adds no terminating zero, so the length must come from its result.
    std::string program(self, std::size_t(n));
    program = program.substr(0, program.rfind('/')) + "/velmor-wire";
    std::vector<std::string> args = {program,
                                     "load",
                                     address,
                                     "echo",
                                     R"({"n":1})",
                                     "--clients",
                                     std::to_string(clients),
                                     "--seconds",
                                     std::to_string(seconds)};
    int out[2];
    if (pipe(out) != 0)
        return result;
    // Taken before the fork, so the wall time includes the start of the process.
    auto started = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        // The child's standard output becomes the pipe; both original ends are then closed, as the
        // copy is all it needs. Its standard error stays that of the bench.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit leaves without running the parent's exit handlers or
        // flushing its copied buffers, and the parent sees status 127.
        _exit(127);
    }
    // The read loop ends when no process holds the write end any more, so the parent has to give
    // up its own copy first.
    close(out[1]);
    std::string text;
    char chunk[4096];
    ssize_t got;
    // The output is read to its end before waiting. The other way round, a child that fills the
    // pipe would block while the parent waits for it.
    while ((got = read(out[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, std::size_t(got));
    close(out[0]);
    int status = 0;
    rusage usage{};
    // Gives the usage of this one child; on Linux ru_maxrss is in kilobytes.
    wait4(child, &status, 0, &usage);
    result.ran = true;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakRssKb = usage.ru_maxrss;
    result.wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    result.cpuSeconds = double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 +
                        double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    // Without the trailing newlines, the text after the last remaining one is the last line. If
    // there is none, npos + 1 wraps to 0 and the whole text is taken.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    result.lastLine = text.substr(text.rfind('\n') + 1);
    std::size_t at = text.find("load: connections ");
    if (at != std::string::npos)
        result.connections = text.substr(at, text.find('\n', at) - at);
    // Fields that do not match keep their zeros, so a last line of another form leaves rps at 0.
    std::sscanf(result.lastLine.c_str(), "load: requests=%llu errors=%llu rps=%lf",
                &result.requests, &result.errors, &result.rps);
    return result;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::string(argv[1]) == "--help") {
        std::printf("usage: bench-load\n  VELMOR_LOAD_CLIENTS (500) TCP clients for "
                    "VELMOR_LOAD_SECONDS (60) against the dev game server, then velmor-wire "
                    "load with\n  VELMOR_LOAD_WIRE_CLIENTS (10000) connections for "
                    "VELMOR_LOAD_WIRE_SECONDS (30).\n");
        return 0;
    }
    int clients = envInt("VELMOR_LOAD_CLIENTS", 500);
    int seconds = envInt("VELMOR_LOAD_SECONDS", 60);
    // Raises the soft limit on open files to the hard one. Server and facade clients share this
    // process, so 500 clients need about 1000 sockets, and velmor-wire inherits the limit through
    // fork and exec.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    Logger::setLoggerPrint([](LoggerLevel level, const std::string &line) {
        if (level == LoggerLevel::ERROR || level == LoggerLevel::WARN)
            std::fprintf(stderr, "%s\n", line.c_str());
    });
    NetManager::setDebug_print(false);
    NetManager::setTIMEOUT_TIME(PING_SECONDS);
    devserver::GameServerOptions options;
    options.recordFrames = false;
    devserver::GameServer server(options);

    // The server runs in this process, so the memory figures cover it together with the clients.
    long rssStart = rssKb();
    LoadRun run(server.address(), clients);
    int connected = run.connect(30);
    long rssConnected = rssKb();

    auto start = Clock::now();
    auto end = start + std::chrono::seconds(seconds);
    // Tick 0 is due at once; with a period of 500 ms, 60 seconds make about 120 ticks.
    auto nextTick = start;
    int ticksSent = 0;
    long rssWarm = 0, rssPeak = 0;
    while (Clock::now() < end) {
        auto now = Clock::now();
        if (now >= nextTick) {
            auto p = TObject::newInstance();
            p->putInt("n", ticksSent++);
            server.pushEvent("tick", p);
            // Advances from the time the tick was due, not from now, so a slow frame does not
            // shift the schedule. After a stall the overdue ticks go out one per frame.
            nextTick += std::chrono::milliseconds(TICK_MS);
            long rss = rssKb();
            rssPeak = std::max(rssPeak, rss);
            // Zero means "not taken yet": the first sample at least WARM_SECONDS into the run
            // becomes the reference, and later ones leave it alone.
            if (!rssWarm && now - start >= std::chrono::seconds(WARM_SECONDS))
                rssWarm = rss;
        }
        run.frame();
    }
    // Pumps without calling frame, so no new requests are added and the open ones can run out. The
    // wait ends early once nothing is missing.
    auto drainEnd = Clock::now() + std::chrono::seconds(DRAIN_SECONDS);
    while ((run.pending() > 0 || run.missedTicks(ticksSent) > 0) && Clock::now() < drainEnd)
        NetManager::processEvents();
    // Includes the drain, so the facade's requests/s are spread over slightly more than the
    // configured seconds.
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    long rssEnd = rssKb();
    // A run shorter than the warm-up has no such sample and is measured against the memory after
    // connecting.
    if (!rssWarm)
        rssWarm = rssConnected;

    const Counters &c = run.counters;
    std::uint64_t lost = run.pending() + run.missedTicks(ticksSent);
    std::printf("load: %d clients (%d connected) for %d s, ping every %d s\n", clients, connected,
                seconds, PING_SECONDS);
    std::printf("load: requests=%llu responses=%llu (%.0f/s) events=%llu ticks=%llu pings=%llu\n",
                static_cast<unsigned long long>(c.sent),
                static_cast<unsigned long long>(c.answered), c.answered / elapsed,
                static_cast<unsigned long long>(c.events), static_cast<unsigned long long>(c.ticks),
                static_cast<unsigned long long>(server.pingCount()));
    std::printf("load: lost=%llu misrouted=%llu failed=%llu dropped_connections=%d\n",
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(c.misrouted),
                static_cast<unsigned long long>(c.failed), run.dropped());
    // Compares the end with the reference, not the peak: from 100,000 KB to 115,000 KB is 0.15 and
    // within the limit of 0.2. Memory given back makes it negative, which passes.
    double growth = rssWarm > 0 ? static_cast<double>(rssEnd - rssWarm) / rssWarm : 0;
    std::printf("load: rss start=%ldKB connected=%ldKB after_%ds=%ldKB peak=%ldKB end=%ldKB "
                "growth_after_warmup=%.1f%% (%.1f KB per client)\n",
                rssStart, rssConnected, WARM_SECONDS, rssWarm, rssPeak, rssEnd, growth * 100,
                static_cast<double>(rssConnected - rssStart) / clients);
    // The facade clients go before velmor-wire starts, so that they do not compete with it for the
    // server.
    run.killAll();
    double facadeRps = c.answered / elapsed;

    int wireClients = envInt("VELMOR_LOAD_WIRE_CLIENTS", 10000);
    int wireSeconds = envInt("VELMOR_LOAD_WIRE_SECONDS", 30);
    // Shows the results so far during the wire run, even when the output goes to a pipe or file
    // and is buffered in blocks.
    std::fflush(stdout);
    WireRun wire = runWire(server.address(), wireClients, wireSeconds);
    double kbPerClient = wireClients > 0 ? double(wire.peakRssKb) / wireClients : 0;
    std::printf("load: velmor-wire load, %d connections from one process for %d s: %s\n",
                wireClients, wireSeconds, wire.lastLine.c_str());
    std::printf("load: velmor-wire %s\n", wire.connections.c_str());
    std::printf("load: velmor-wire peak RSS %ld KB, %.2f KB per connection (limit %.0f KB)\n",
                wire.peakRssKb, kbPerClient, WIRE_KB_PER_CLIENT);
    // The generator's own share of the machine: a figure well under its loops' count means the
    // server, not the generator, set the pace.
    std::printf("load: velmor-wire used %.2f processors on average (%.1f s of processor time in "
                "%.1f s)\n",
                wire.wallSeconds > 0 ? wire.cpuSeconds / wire.wallSeconds : 0, wire.cpuSeconds,
                wire.wallSeconds);
    // Stays 0 when the facade run had no answers, which avoids a division by zero and prints
    // MISSED. The ratio is reported only; it has no part in the exit status.
    double ratio = facadeRps > 0 ? wire.rps / facadeRps : 0;
    std::printf("BENCH load.wire-rps ours=%.0frps facade-%d=%.0frps ratio=%.2f goal=>=%g %s\n",
                wire.rps, clients, facadeRps, ratio, WIRE_GOAL_RATIO,
                ratio >= WIRE_GOAL_RATIO ? "MET" : "MISSED");
    bool wireSound =
        wire.ran && wire.status == 0 && wire.errors == 0 && kbPerClient <= WIRE_KB_PER_CLIENT;

    // One failed condition is enough for FAIL and exit status 1, including a client that did not
    // connect within the 30 seconds.
    bool sound = connected == clients && lost == 0 && c.misrouted == 0 && c.failed == 0 &&
                 run.dropped() == 0 && growth <= GROWTH_LIMIT && wireSound;
    std::printf("load: %s\n", sound ? "PASS" : "FAIL");
    return sound ? 0 : 1;
}
