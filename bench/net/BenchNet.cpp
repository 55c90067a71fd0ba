// Network benchmarks over loopback: request/response round trip against a raw blocking TCP echo
// of the same bytes (the physical limit here), pipelined throughput on one connection, and many
// concurrent clients checking that no response is lost or misrouted.
//
// VELMOR_BENCH_SECONDS shortens the load run (default 30 s); VELMOR_BENCH_CLIENTS sets its
// client count (default 500).

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchReport.h"
#include "devserver/GameServer.h"
#include "net/client/NetManager.h"
#include "net/client/base/Logger.h"
#include "net/client/data/TObject.h"
#include "net/client/protocol/IOHandler.h"

using namespace velmor;
using namespace velmor::client;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int ROUND_TRIPS = 20000;
constexpr int WARMUP = 1000;
// Should divide ROUND_TRIPS evenly, or the integer division in roundTrips() drops the remainder.
// Here each block is 20000 / 10 = 2000 trips.
constexpr int ROUND_TRIP_BLOCKS = 10;
constexpr int PIPELINED = 100000;
// Upper limit on unanswered requests in the pipelined run, so the queue stays bounded while the
// connection is kept busy.
constexpr int PIPELINE_WINDOW = 1000;

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Takes the values by copy, so sorting leaves the caller's order alone. The index is cut down to a
// whole number without interpolation: for 20000 values, p = 0.5 gives 9999.5 and so element 9999,
// and p = 0.99 gives element 19799. values must not be empty.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

// The fallback applies only when the variable is unset. Text that is not a number comes out of
// atoi() as 0.
int envInt(const char *name, int fallback) {
    const char *text = std::getenv(name);
    return text ? std::atoi(text) : fallback;
}

// The request frame our client sends for the round trip, so the echo moves the same bytes.
std::vector<std::uint8_t> requestFrame() {
    // The inner object carries the same text that ourRoundTrips() sends. The frame is built once
    // and resent unchanged, so "$gi" stays 1 for every request made with it.
    auto p = TObject::newInstance();
    p->putString("$c", "echo");
    p->putTObject("$p", TObject::newFromJson(R"({"seq":1})"));
    p->putInt("$gi", 1);
    return IOHandler::encodeFrame(Packet{ACTION_OPERATION, p}, 100).bytes();
}

// Loops because recv() may return less than a whole frame. False means the connection closed or
// failed before size bytes had arrived.
bool readAll(int fd, std::uint8_t *data, std::size_t size) {
    while (size > 0) {
        ssize_t got = ::recv(fd, data, size, 0);
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

int connectTo(const sockaddr_in &addr) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    int one = 1;
    // Without TCP_NODELAY the kernel may hold back a small frame until earlier data is
    // acknowledged, and that wait would swamp a round trip of microseconds.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// The physical limit: a plain blocking client and a plain blocking echo server thread, both with
// TCP_NODELAY, moving the bytes of our request frame each way.
class RawEcho {
public:
    // The order matters: bind with port 0, listen, read back the port the kernel chose, start the
    // server thread, connect. As the socket is already listening, the connect can complete from
    // the backlog even if the thread has not reached accept() yet.
    explicit RawEcho(std::size_t size) : _back(size) {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        ::bind(_listener, reinterpret_cast<sockaddr *>(&addr), length);
        ::listen(_listener, 1);
        getsockname(_listener, reinterpret_cast<sockaddr *>(&addr), &length);
        // The thread reads _listener through this, which works because the member is set before
        // the thread starts. size is copied, since the constructor's parameter is gone while the
        // thread still runs.
        _server = std::thread([this, size] {
            int fd = ::accept(_listener, nullptr, nullptr);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::vector<std::uint8_t> buffer(size);
            // Echoes whole frames of the fixed size until the client closes its end, which makes
            // readAll() return false and ends the thread.
            while (readAll(fd, buffer.data(), size))
                ::send(fd, buffer.data(), size, MSG_NOSIGNAL);
            ::close(fd);
        });
        _fd = connectTo(addr);
    }
    // The client socket has to be closed before the join: that close is what ends the server's
    // loop, and the other way round the join would wait forever.
    ~RawEcho() {
        ::close(_fd);
        _server.join();
        ::close(_listener);
    }
    // frame has to be as long as the size given to the constructor, because both ends read exactly
    // that many bytes per trip. A null times runs the trips without recording them, as the warm-up
    // does.
    void roundTrips(const std::vector<std::uint8_t> &frame, int count, std::vector<double> *times) {
        for (int i = 0; i < count; ++i) {
            auto start = Clock::now();
            ::send(_fd, frame.data(), frame.size(), MSG_NOSIGNAL);
            readAll(_fd, _back.data(), _back.size());
            if (times)
                times->push_back(micros(Clock::now() - start));
        }
    }

private:
    int _listener = -1;
    int _fd = -1;
    std::thread _server;
    std::vector<std::uint8_t> _back;
};

// A plain blocking client against the game server: the server's share of our round trip.
class BlockingClient {
public:
    explicit BlockingClient(std::uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        _fd = connectTo(addr);
    }
    ~BlockingClient() { ::close(_fd); }
    // Leaves early if the connection ends, in which case times holds fewer than count entries.
    void roundTrips(const std::vector<std::uint8_t> &frame, int count, std::vector<double> *times) {
        std::uint8_t header[5];
        for (int i = 0; i < count; ++i) {
            auto start = Clock::now();
            ::send(_fd, frame.data(), frame.size(), MSG_NOSIGNAL);
            if (!readAll(_fd, header, sizeof header))
                return;
            // The first header byte is skipped, and the next four are the payload length with the
            // highest byte first: 0, 0, 1, 44 means 1 * 256 + 44 = 300 bytes.
            std::size_t length = (std::size_t{header[1]} << 24) | (std::size_t{header[2]} << 16) |
                                 (std::size_t{header[3]} << 8) | header[4];
            // The buffer is a member so that its storage is reused, and after the first trips
            // resize() no longer needs to allocate.
            _payload.resize(length);
            if (!readAll(_fd, _payload.data(), length))
                return;
            if (times)
                times->push_back(micros(Clock::now() - start));
        }
    }

private:
    int _fd = -1;
    std::vector<std::uint8_t> _payload;
};

// The connection makes progress only while events are pumped, so this spins on processEvents(). It
// gives up after ten seconds and returns the client either way; isConnected() tells which.
std::shared_ptr<VelmorClient> connectedClient(const std::string &address) {
    auto client = VelmorClient::create(address, "bench", ConnectionProtocol::Tcp);
    client->connect();
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!client->isConnected() && Clock::now() < deadline)
        NetManager::processEvents();
    return client;
}

// Round trips through our client with the pump in a tight loop.
void ourRoundTrips(VelmorClient &client, int count, std::vector<double> *times) {
    for (int i = 0; i < count; ++i) {
        bool done = false;
        auto start = Clock::now();
        // The callback holds a reference to the local done. That is valid because the loop below
        // does not leave this iteration until the callback has run.
        client.sendText("echo", R"({"seq":1})", [&](MessageResponse &) { done = true; });
        while (!done)
            NetManager::processEvents();
        if (times)
            times->push_back(micros(Clock::now() - start));
    }
}

// Each vector holds one time in microseconds per timed trip; warm-up trips are left out.
struct RoundTrips {
    std::vector<double> raw, ours, server;
};

// The raw echo and ours take turns in blocks, so that both meet the same state of the machine:
// a loaded, shared machine drifts between slower and faster spells over seconds. The blocking
// client runs afterwards, so that ours has the game server to itself as before.
RoundTrips roundTrips(const devserver::GameServer &server, const std::vector<std::uint8_t> &frame) {
    RoundTrips result;
    {
        // The inner scope ends the echo thread and releases our client before the blocking client
        // starts, so neither competes with it for the machine.
        RawEcho raw(frame.size());
        auto client = connectedClient(server.address());
        raw.roundTrips(frame, WARMUP, nullptr);
        ourRoundTrips(*client, WARMUP, nullptr);
        for (int block = 0; block < ROUND_TRIP_BLOCKS; ++block) {
            raw.roundTrips(frame, ROUND_TRIPS / ROUND_TRIP_BLOCKS, &result.raw);
            ourRoundTrips(*client, ROUND_TRIPS / ROUND_TRIP_BLOCKS, &result.ours);
        }
        NetManager::killConnection(client->getId());
    }
    BlockingClient blocking(server.port());
    blocking.roundTrips(frame, WARMUP, nullptr);
    blocking.roundTrips(frame, ROUND_TRIPS, &result.server);
    return result;
}

// Keeps the window full: the first pass sends 1000 requests, and if a pump then delivers 40
// answers, the next pass sends 40 more. Time runs until the last answer, so the result is
// completed requests per second and not merely sent ones.
double pipelinedPerSecond(const std::string &address) {
    auto client = connectedClient(address);
    int sent = 0, answered = 0;
    auto start = Clock::now();
    while (answered < PIPELINED) {
        while (sent < PIPELINED && sent - answered < PIPELINE_WINDOW) {
            client->sendText("echo", R"({"n":1})", [&](MessageResponse &) { ++answered; });
            ++sent;
        }
        NetManager::processEvents();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    NetManager::killConnection(client->getId());
    return PIPELINED / seconds;
}

// ru_maxrss is a high-water mark that never falls, in kilobytes on Linux. A difference between two
// readings therefore shows only growth beyond the earlier peak.
long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Starts all connections, keeps up to two requests open per client until time is up, then drains.
// All of it runs from one thread's pump loop, and the counters are plain locals that the callbacks
// update.
void loadRun(const std::string &address, int clients, int seconds) {
    long rssBefore = peakRssKb();
    struct Slot {
        std::shared_ptr<VelmorClient> client;
        // The sequence number of this client's next request. Together with the slot index it
        // identifies a request uniquely.
        int next = 0;
        int outstanding = 0;
    };
    // Sized once and never resized, since the callbacks go back to their slot by index throughout
    // the run.
    std::vector<Slot> slots(static_cast<std::size_t>(clients));
    std::uint64_t answered = 0, misrouted = 0, failed = 0;
    // Every connect is started before any is waited for, so the connections come up side by side
    // under the shared deadline below.
    for (int i = 0; i < clients; ++i) {
        slots[i].client = VelmorClient::create(address, "bench", ConnectionProtocol::Tcp);
        slots[i].client->connect();
    }
    auto deadline = Clock::now() + std::chrono::seconds(30);
    auto allConnected = [&] {
        return std::all_of(slots.begin(), slots.end(),
                           [](const Slot &s) { return s.client->isConnected(); });
    };
    while (!allConnected() && Clock::now() < deadline)
        NetManager::processEvents();
    // Counted anew because the wait may have ended on its deadline. Clients that are not connected
    // are passed over by the send loop and show up in the report as the gap between the two
    // numbers.
    int connected = static_cast<int>(std::count_if(
        slots.begin(), slots.end(), [](const Slot &s) { return s.client->isConnected(); }));
    auto sendOne = [&](int index) {
        Slot &slot = slots[static_cast<std::size_t>(index)];
        int seq = slot.next++;
        ++slot.outstanding;
        std::string text =
            R"({"client":)" + std::to_string(index) + R"(,"seq":)" + std::to_string(seq) + "}";
        // index and seq are copied because the callback runs after sendOne() has returned. The
        // slots and counters are captured by reference and belong to loadRun(), which outlasts the
        // pump loops.
        slot.client->sendText("echo", text, [&, index, seq](MessageResponse &r) {
            Slot &s = slots[static_cast<std::size_t>(index)];
            // Counted down before the result is examined, so a failed response is reported as
            // failed and not also as lost.
            --s.outstanding;
            if (r.returnCode != 0 || !r.messageData->param) {
                ++failed;
                return;
            }
            // The echo has to bring back the numbers this very request carried. If client 3
            // receives {"client":4,"seq":0}, the response counts as misrouted, and it still adds
            // to answered.
            if (r.messageData->param->getInt("client") != index ||
                r.messageData->param->getInt("seq") != seq)
                ++misrouted;
            ++answered;
        });
    };
    auto start = Clock::now();
    auto end = start + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        // Tops each client up to two open requests per pass, so one can be waiting at the server
        // while the other's answer is on its way.
        for (int i = 0; i < clients; ++i)
            if (slots[i].client->isConnected() && slots[i].outstanding < 2)
                sendOne(i);
        NetManager::processEvents();
    }
    // Requests still open when the time is up get ten more seconds; otherwise answers merely on
    // their way would be counted as lost.
    auto drainEnd = Clock::now() + std::chrono::seconds(10);
    auto pending = [&] {
        std::uint64_t n = 0;
        for (const auto &s : slots)
            n += static_cast<std::uint64_t>(s.outstanding);
        return n;
    };
    while (pending() > 0 && Clock::now() < drainEnd)
        NetManager::processEvents();
    // Covers the drain as well, because answers that arrive during it are in the total: 30 s of
    // load and 0.5 s of draining divide by 30.5.
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    long rssAfter = peakRssKb();
    std::uint64_t lost = pending();
    std::printf("load: %d clients (%d connected) for %d s: %llu responses, %.0f responses/s, "
                "lost=%llu misrouted=%llu failed=%llu\n",
                clients, connected, seconds, static_cast<unsigned long long>(answered),
                answered / elapsed, static_cast<unsigned long long>(lost),
                static_cast<unsigned long long>(misrouted),
                static_cast<unsigned long long>(failed));
    // Divides the growth of the whole process's peak by the number of clients asked for, so memory
    // used on the server's side of this process is included. Growth of 50000 KB with 500 clients
    // prints 100 KB.
    std::printf("load: peak RSS %ld KB, %.1f KB per client\n", rssAfter,
                static_cast<double>(rssAfter - rssBefore) / clients);
    for (auto &slot : slots)
        NetManager::killConnection(slot.client->getId());
}

} // namespace

int main() {
    // Raises the soft limit on open files to the hard limit, which needs no privilege. Every
    // client holds a socket and the server one more for it, so 500 clients take about 1000
    // descriptors, close to a common soft limit of 1024.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    // Passes on only warnings and errors, and to stderr, so that they stay apart from the figures
    // on stdout.
    Logger::setLoggerPrint([](LoggerLevel level, const std::string &line) {
        if (level == LoggerLevel::ERROR || level == LoggerLevel::WARN)
            std::fprintf(stderr, "%s\n", line.c_str());
    });
    NetManager::setDebug_print(false);
    devserver::GameServerOptions options;
    options.recordFrames = false;
    // One server serves all three measurements, so it has to outlive every client created below.
    devserver::GameServer server(options);

    auto frame = requestFrame();
    RoundTrips trips = roundTrips(server, frame);
    double oursP50 = percentile(trips.ours, 0.5), rawP50 = percentile(trips.raw, 0.5);
    double oursP99 = percentile(trips.ours, 0.99), rawP99 = percentile(trips.raw, 0.99);
    std::printf("roundtrip: %d requests of %zu bytes in %d blocks taking turns; p50 ours=%.1fus "
                "rawecho=%.1fus ratio=%.2f; p99 ours=%.1fus rawecho=%.1fus ratio=%.2f\n",
                ROUND_TRIPS, frame.size(), ROUND_TRIP_BLOCKS, oursP50, rawP50, oursP50 / rawP50,
                oursP99, rawP99, oursP99 / rawP99);
    std::printf("roundtrip: a blocking client against the game server p50=%.1fus (the rest of ours "
                "is the client's send, reader and pump hand-offs)\n",
                percentile(trips.server, 0.5));
    double perSecond = pipelinedPerSecond(server.address());
    std::printf("pipelined: %d requests on one connection, %.0f requests/s\n", PIPELINED,
                perSecond);
    loadRun(server.address(), envInt("VELMOR_BENCH_CLIENTS", 500),
            envInt("VELMOR_BENCH_SECONDS", 30));
    // The median round trip is the one figure here with a goal. The pipelined and load results are
    // only printed, and the exit code is 0 whatever they show.
    bench::printBench("net.roundtrip.p50", oursP50, "rawecho", rawP50, "us", "<=", 1.5);
    return 0;
}
