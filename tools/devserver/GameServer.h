#pragma once
// A game server that speaks the client's framing on loopback, for tests, benchmarks and the dev
// server. A few event-loop threads (epoll) share the connections: the first also accepts and
// hands each new connection to the next loop in turn, which owns it from then on. Each wake-up
// reads all a connection has sent and answers every whole frame of it in one write, in the order
// the frames came. Requests are answered by command name:
//
//   echo (and any unknown command)  result 0 with the request's parameters
//   nop                             result 0 without parameters
//   result {code}                   result `code` with the request's parameters
//   delay {ms}                      echo after `ms` milliseconds
//   silent                          no answer
//   push {cmd, count, p}            result 0, then `count` events `cmd` with parameters `p`
//   quiet                           result 0, then no more pongs on this connection
//   close / reset                   close the connection (FIN / RST) without answering
//   garbage                         a frame whose payload is not an object, then echo
//   noaction                        a frame whose object has no "a", then echo
//   split                           echo written one byte at a time, 1 ms apart
//   badlength                       a frame header with a negative length
//
// Pings (action 0) are answered with pongs unless the options or "quiet" say otherwise.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/client/data/ITObject.h"

namespace velmor::devserver {

struct GameServerOptions {
    bool answerPings = true;
    bool closeOnAccept = false; // accept, then close at once
    int compressionThreshold = 100;
    int pongDelayMs = 0;
    bool recordFrames = true; // keep every received frame for receivedFrames()
    int loops = 0;            // event-loop threads; 0: one per core, at most MAX_LOOPS
    std::string host = "127.0.0.1";
};

class GameServer {
public:
    static constexpr int MAX_LOOPS = 4;
    // A frame announcing a longer payload closes the connection: it bounds what one client can
    // make the server hold.
    static constexpr std::int32_t MAX_FRAME_PAYLOAD = 16 * 1024 * 1024;
    // Past this much unsent output a connection is not read until it drains.
    static constexpr std::size_t MAX_PENDING_OUTPUT = 4 * 1024 * 1024;

    explicit GameServer(GameServerOptions options = {}, std::uint16_t port = 0);
    ~GameServer();
    GameServer(const GameServer &) = delete;
    GameServer &operator=(const GameServer &) = delete;

    std::uint16_t port() const { return _port; }
    std::string address() const { return _options.host + ":" + std::to_string(_port); }
    void stop();

    // Sent to every open connection.
    void pushEvent(const std::string &command, std::shared_ptr<client::ITObject> params);
    void sendRaw(std::vector<std::uint8_t> bytes);
    void closeAll();

    int connectionCount() const { return _open; }
    int acceptedCount() const { return _accepted; }
    int loopCount() const;
    std::uint64_t requestCount() const;
    std::uint64_t pingCount() const;
    // Every whole frame received, header included, in arrival order.
    std::vector<std::vector<std::uint8_t>> receivedFrames() const;

    // Called on a server thread for each request, one call at a time; set it before traffic
    // starts.
    std::function<void(const std::string &line)> log;

    static std::vector<std::uint8_t>
    frame(std::uint8_t action, std::shared_ptr<client::ITObject> params, int compressionThreshold);

private:
    struct Impl;
    struct Loop;
    void run(Loop &loop);
    void adopt(Loop &loop, int fd); // on loop's thread

    GameServerOptions _options;
    std::uint16_t _port = 0;
    std::unique_ptr<Impl> _impl;
    std::vector<std::thread> _threads;
    std::atomic<int> _open{0};
    std::atomic<int> _accepted{0};
};

} // namespace velmor::devserver
