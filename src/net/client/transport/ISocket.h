#pragma once
// The abstract socket of a socket engine. `state` is shared by the owner's thread, the connect
// and reader threads, the send thread and the ping timer, and is one atomic word.
//
// A socket serves one connection, and that connection ends once: the first thread that finds it
// over (a failed read, a failed write, a failed connect, or the owner closing it) claims the end,
// and only that thread reports a status. So a peer that closes while the reader and a writer both
// notice gives one status, never two.

#include <atomic>
#include <cstdint>
#include <string>

#include "net/client/transport/SocketCode.h"

namespace velmor::client {

class SocketEngine;

class ISocket {
public:
    // Fails with "Can't init without peer" when engine is null.
    explicit ISocket(SocketEngine *engine);
    virtual ~ISocket() = default;

    // Parses the engine's address and starts connecting; false (with a log line, no status)
    // when the socket is not disconnected or the address does not parse.
    virtual bool connect();
    virtual bool disconnect() = 0;
    virtual bool send(const std::uint8_t *data, std::size_t size) = 0;

    bool isConnected() const { return state == SocketState::Connected; }
    SocketState getState() const { return state; }
    // On the connect, reader, send or timer thread: when this thread is the first to find the
    // connection over, mark closing, queue the status and a disconnect, and return true.
    bool handleException(SocketCode code);

    // "host:port", "[v6]:port"; address keeps the brackets.
    static bool tryParseAddress(const std::string &addressAndPort, std::string &address,
                                std::uint16_t &port);

protected:
    // True for the first caller only: that caller decides how the connection ended.
    bool claimEnd() { return !_endClaimed.exchange(true); }
    bool endClaimed() const { return _endClaimed; }

    SocketEngine *_engine;
    std::atomic<SocketState> state{SocketState::Disconnected};
    std::string serverAddress;
    std::uint16_t serverPort = 0;

private:
    std::atomic<bool> _endClaimed{false};
};

} // namespace velmor::client
