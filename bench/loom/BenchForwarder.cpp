// bench-forwarder: what the loopback forwarder costs a connection, against the same traffic
// on a direct loopback connection (the peer). Two figures: the round trip of a small request
// (a game request's size) and the throughput of a bulk transfer (a pack download).
//
// VELMOR_BENCH_ROUNDS sets the round trips per run (default 20000).
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net/client/base/Logger.h"
#include "net/loom/LoopbackForwarder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the payload alone. measure() puts one kind byte in front, so a request is 65 bytes on the
// wire and its answer 64.
constexpr std::size_t REQUEST_BYTES = 64;
// Has to stay a whole multiple of CHUNK: measure() sends full chunks (256 MiB / 64 KiB = 4096 of
// them) while serveOne() counts down exactly this many bytes, and any surplus would be read there
// as the next kind byte.
constexpr std::size_t BULK_BYTES = 256u << 20;
constexpr std::size_t CHUNK = 64u << 10;

// The port in addr stays 0, so the kernel picks a free one, and getsockname() reads it back into
// port. Failure to bind or listen ends the program, so callers need not check the result.
int listenOn(const char *ip, int &port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &addr.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        std::perror("bench-forwarder: listen");
        std::exit(1);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

int connectTo(const char *ip, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, ip, &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror("bench-forwarder: connect");
        std::exit(1);
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// TCP may deliver a message in pieces, so this loops until size bytes are in. False means the peer
// closed or recv failed, possibly with part of the data already written.
bool readFull(int fd, char *data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One connection: echoes requests, then swallows a bulk transfer and acknowledges it.
void serveOne(int listenFd) {
    // Takes a single connection and leaves the listener open, which lets main() run this function
    // a second time on the same socket.
    int fd = ::accept(listenFd, nullptr, nullptr);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<char> buffer(CHUNK);
    while (true) {
        char kind;
        if (!readFull(fd, &kind, 1))
            break;
        // The kind byte selects the exchange: 'e' is followed by REQUEST_BYTES to echo, and any
        // other value starts the bulk countdown.
        if (kind == 'e') {
            if (!readFull(fd, buffer.data(), REQUEST_BYTES))
                break;
            ::send(fd, buffer.data(), REQUEST_BYTES, MSG_NOSIGNAL);
        } else {
            std::size_t left = BULK_BYTES;
            while (left > 0) {
                // Capping the read at left keeps the loop from taking bytes that belong to the
                // next message. The break below leaves only this countdown; a closed connection
                // then ends the outer loop at its next readFull().
                ssize_t n = ::recv(fd, buffer.data(), std::min(left, CHUNK), 0);
                if (n <= 0)
                    break;
                left -= static_cast<std::size_t>(n);
            }
            ::send(fd, "k", 1, MSG_NOSIGNAL);
        }
    }
    ::close(fd);
}

struct Figures {
    double roundTripMicros = 0;
    double megabytesPerSecond = 0;
};

// Runs both measurements on one connection: warm-up, timed echoes, then the bulk transfer. Closing
// the socket at the end is what lets serveOne() return, so the caller can join its thread.
Figures measure(const char *ip, int port, int rounds) {
    int fd = connectTo(ip, port);
    std::string request(1 + REQUEST_BYTES, 'r');
    request[0] = 'e';
    std::vector<char> answer(REQUEST_BYTES);
    // A tenth of the rounds goes untimed, 2000 for the default 20000. The floor of 10 in main()
    // guarantees at least one.
    for (int i = 0; i < rounds / 10; ++i) { // warm-up
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        readFull(fd, answer.data(), answer.size());
    }
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        readFull(fd, answer.data(), answer.size());
    }
    Figures f;
    // This is the mean over all rounds, not a median: 20000 trips in 0.5 s give 25 us.
    f.roundTripMicros =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;

    std::vector<char> chunk(CHUNK, 'b');
    start = Clock::now();
    ::send(fd, "b", 1, MSG_NOSIGNAL);
    for (std::size_t sent = 0; sent < BULK_BYTES; sent += CHUNK)
        ::send(fd, chunk.data(), CHUNK, MSG_NOSIGNAL);
    char ack;
    // The clock stops on the acknowledgement, not after the last send(), because send() returns
    // once the kernel has buffered the data. Without the wait, bytes still in flight would count
    // as delivered.
    readFull(fd, &ack, 1);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The unit is 2^20 bytes, so a transfer taking 0.1 s gives 256 / 0.1 = 2560.
    f.megabytesPerSecond = static_cast<double>(BULK_BYTES) / (1 << 20) / seconds;
    ::close(fd);
    return f;
}

void printBench(const char *name, double ours, double theirs, const char *unit, const char *goalOp,
                double goal) {
    double ratio = ours / theirs;
    // goalOp becomes a std::string so that the text is compared and not the pointers. Anything
    // other than "<=" is treated as ">=".
    bool met = std::string(goalOp) == "<=" ? ratio <= goal : ratio >= goal;
    std::printf("BENCH %s ours=%.4g%s direct=%.4g%s ratio=%.3f goal=%s%g %s\n", name, ours, unit,
                theirs, unit, ratio, goalOp, goal, met ? "MET" : "MISSED");
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1) {
        std::puts("usage: bench-forwarder\n"
                  "Round trip and throughput through the loopback forwarder against a direct\n"
                  "loopback connection. VELMOR_BENCH_ROUNDS: round trips per run (20000).");
        return std::string(argv[1]) == "--help" ? 0 : 2;
    }
    const char *roundsText = std::getenv("VELMOR_BENCH_ROUNDS");
    // atoi() yields 0 for text that is no number, which the check below raises to 10, as it does
    // negative values.
    int rounds = roundsText ? std::atoi(roundsText) : 20000;
    if (rounds < 10)
        rounds = 10;
    velmor::client::Logger::setLoggerPrint([](velmor::client::LoggerLevel, const std::string &) {});

    int upstreamPort = 0;
    int upstream = listenOn("127.0.0.2", upstreamPort);

    std::thread direct([upstream] { serveOne(upstream); });
    Figures peer = measure("127.0.0.2", upstreamPort, rounds);
    // The direct server thread has to finish before the forwarded one starts, since both accept on
    // the same listener and could otherwise take each other's connection.
    direct.join();

    velmor::loom::LoopbackForwarder forwarder;
    forwarder.start({{0, "127.0.0.2", upstreamPort}});
    int port = forwarder.listeningPorts().at(0);
    std::thread forwarded([upstream] { serveOne(upstream); });
    Figures ours = measure("127.0.0.1", port, rounds);
    // serveOne() returns only when the close of the client's socket has come through the
    // forwarder, so the join precedes stop().
    forwarded.join();
    forwarder.stop();
    ::close(upstream);

    std::printf("round trip: direct %.1f us, forwarded %.1f us; throughput: direct %.0f MB/s, "
                "forwarded %.0f MB/s\n",
                peer.roundTripMicros, ours.roundTripMicros, peer.megabytesPerSecond,
                ours.megabytesPerSecond);
    // A forwarded connection adds two socket hops and a thread hand-off per direction.
    printBench("forwarder_round_trip", ours.roundTripMicros, peer.roundTripMicros, "us", "<=", 4);
    // Higher is better here, hence the reversed operator: 1000 MB/s forwarded against 2500 direct
    // is a ratio of 0.4 and still meets the goal.
    printBench("forwarder_throughput", ours.megabytesPerSecond, peer.megabytesPerSecond, "MB/s",
               ">=", 0.4);
    return 0;
}
