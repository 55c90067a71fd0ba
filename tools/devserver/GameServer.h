#pragma once
// A game server that speaks the client's framing on loopback, for tests, benchmarks and the dev
// server. One thread polls every connection. Requests are answered by command name:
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
    std::string host = "127.0.0.1";
};

class GameServer {
public:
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
    std::uint64_t requestCount() const { return _requests; }
    std::uint64_t pingCount() const { return _pings; }
    // Every whole frame received, header included, in arrival order.
    std::vector<std::vector<std::uint8_t>> receivedFrames() const;

    // Called on the server thread for each request; may be set before traffic starts.
    std::function<void(const std::string &line)> log;

    static std::vector<std::uint8_t>
    frame(std::uint8_t action, std::shared_ptr<client::ITObject> params, int compressionThreshold);

private:
    struct Impl;
    void run();

    GameServerOptions _options;
    std::uint16_t _port = 0;
    std::unique_ptr<Impl> _impl;
    std::thread _thread;
    std::atomic<int> _open{0};
    std::atomic<int> _accepted{0};
    std::atomic<std::uint64_t> _requests{0};
    std::atomic<std::uint64_t> _pings{0};
};

} // namespace velmor::devserver
