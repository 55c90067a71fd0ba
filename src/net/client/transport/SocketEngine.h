#pragma once
// The TCP transport of one client. Everything that must reach the owner (statuses, responses,
// server events) is posted to the owner's queue and run on the main thread by processEvent.
//
// Threads: connect, disconnect, release, processEvent and status delivery on the owner's (main)
// thread; the socket's connect and reader threads queue actions; write() runs on the client's
// send thread, or writeDirect/finishDirect on the main thread and the send thread, one at a time
// (the client's ThreadManager decides which; _directRest belongs to whichever it is); pings come
// from the lag monitor's timer. The destructor stops the timer and joins the socket's threads
// before anything they use goes away.
//
// Each connection gets a fresh socket, request controller state, framing state and ping monitor:
// connecting again after a connection ended first joins the old connection's threads, closes its
// descriptors and drops what it left queued, so a reconnect never inherits a thread, a descriptor
// or a stale status of the one before.
//
// The queue is bounded: when more than MAX_QUEUED_ACTIONS or MAX_QUEUED_BYTES (decoded size of
// the messages) wait for the owner, the reader stops reading until the owner has taken the queue
// down to half of both, and TCP flow control holds the server back.
//
// Idle, connect and ping times are read from the engine's clock (NetManager::clock() unless one
// is given), so tests step them by hand.

#include <atomic>
#include <functional>
#include <memory>

#include "engine/Clock.h"
#include "engine/MainThreadQueue.h"
#include "net/client/protocol/IFrameTransport.h"
#include "net/client/protocol/IOHandler.h"
#include "net/client/protocol/SystemController.h"
#include "net/client/transport/ISocketLayer.h"
#include "net/client/transport/LagMonitor.h"
#include "net/client/transport/SocketTcp.h"

namespace velmor::client {

class VelmorClient;

class SocketEngine : public ISocketLayer, public IFrameTransport {
public:
    static constexpr int LAG_QUEUE_SIZE = 10;
    static constexpr int NO_MONITOR_PING = 300;
    static constexpr int DEFAULT_COMPRESSION = 100;
    // Longest JSON text of a request framed on the main thread: a longer one is likely to be
    // compressed, which is work for the send thread.
    static constexpr std::size_t MAX_DIRECT_TEXT = 1024;
    // What may wait for the owner before the reader stops reading. No game keeps ten thousand
    // messages or 64 MiB of them unhandled; a server that pushes faster than the owner handles
    // is held back instead.
    static constexpr std::size_t MAX_QUEUED_ACTIONS = 10000;
    static constexpr std::size_t MAX_QUEUED_BYTES = 64u * 1024 * 1024;

    using Action = engine::MainThreadQueue::Work;

    // clock: null for NetManager::clock().
    explicit SocketEngine(VelmorClient *client = nullptr,
                          std::shared_ptr<engine::Clock> clock = nullptr);
    ~SocketEngine() override;

    // A connection that ended is released first, so the new one starts afresh. While the socket
    // is connecting or connected this only logs the refusal.
    void connect(const std::string &ip, const std::string &game) override;
    void disconnect() override;
    using ISocketLayer::processEvent;
    void processEvent(const engine::Deadline &deadline) override;
    void release() override;
    void write(const std::shared_ptr<Message> &msg) override;
    ConnectionProtocol getProtocol() const override { return ConnectionProtocol::Tcp; }
    void setOnConnect(ConnectCallback onConnect) override { _onConnect = std::move(onConnect); }
    void setOnEvent(EventCallback onEvent) override { _onEvent = std::move(onEvent); }
    int getAveragePingTime() const override;
    std::string getSession() const override { return _sessionToken; }
    void setSession(const std::string &session) override { _sessionToken = session; }
    engine::Clock &clock() const override { return *_clock; }
    const std::shared_ptr<engine::Clock> &sharedClock() const { return _clock; }
    bool canWriteDirect(const Message &msg) const override;
    bool writeDirect(const std::shared_ptr<Message> &msg) override;
    void finishDirect() override;

    const std::string &getServerAddress() const { return _serverAddress; }
    int getProtocolCompression() const override;
    // bytes: the decoded size of the message the action carries, counted against the bound.
    void enqueueActionForDispatch(Action action, std::size_t bytes = 0);
    void enqueueStatusCallback(SocketCode code);
    // Queues the status only when condition() holds, tested under the queue's lock, so that a
    // change of state and its status are one step for other threads. Returns condition()'s
    // result.
    bool enqueueStatusWhen(const std::function<bool()> &condition, SocketCode code);
    // Reader thread: returns at once while the queue is within its bound; otherwise waits until
    // the owner has taken it down, or until stop() is true (then returns false).
    bool waitForQueueRoom(const std::function<bool()> &stop);
    // Wakes a reader waiting for room, so it sees the socket closing (any thread).
    void wakeReader();
    std::size_t queuedActions();

    bool isSocketConnected() const override { return _socket->isConnected(); }
    bool sendFrame(const ByteArray &frame) override;
    // Reported once per connection, like every other way it ends.
    void reportSendError() override { _socket->handleException(SocketCode::SendError); }

    IOHandler &getPacketHandler() { return *_packetHandler; }
    SystemController &getController() { return *_controller; }
    LagMonitor *getLagMonitor() { return _lagMonitorLive ? _lagMonitor.get() : nullptr; }
    ISocket &getSocket() { return *_socket; }
    void fireEvent(const std::shared_ptr<Message> &msg);

private:
    void onStatusChanged(SocketCode code);
    // Joins the ended connection's threads, closes its descriptors, drops its queued work.
    void endConnection();

    const std::shared_ptr<engine::Clock> _clock;
    engine::MainThreadQueue _actionQueue{{MAX_QUEUED_ACTIONS, MAX_QUEUED_BYTES}};
    std::unique_ptr<SocketTcp> _socket;
    bool _used = false;          // the socket has been asked to connect
    bool _handshakeDone = false; // the Connect status was delivered; the idle clock runs
    ByteArray _directRest;       // a frame writeDirect could not start; written by finishDirect
    std::string _sessionToken;
    std::string _serverAddress;
    ConnectCallback _onConnect;
    EventCallback _onEvent;
    std::unique_ptr<SystemController> _controller;
    std::unique_ptr<IOHandler> _packetHandler;
    // The monitor object lives as long as the engine, so a pong read while disconnecting never
    // touches freed memory; "destroyed" means stopped and no longer reported.
    std::unique_ptr<LagMonitor> _lagMonitor;
    std::atomic<bool> _lagMonitorLive{true};
    VelmorClient *_client;
};

} // namespace velmor::client
