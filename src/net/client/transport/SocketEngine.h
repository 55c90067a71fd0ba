#pragma once
// The TCP transport of one client. Everything that must reach the owner (statuses, responses,
// server events) is queued as an action under _queueLock and run on the main thread by
// processEvent, outside the lock.
//
// Threads: connect, disconnect, processEvent and status delivery on the owner's (main) thread;
// the socket's connect and reader threads queue actions; write() runs on the client's send
// thread, or writeDirect/finishDirect on the main thread and the send thread, one at a time (the
// client's ThreadManager decides which; _directRest belongs to whichever it is); pings come from
// the lag monitor's timer. The destructor stops the timer and joins the
// socket's threads before anything they use goes away.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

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

    using Action = std::function<void()>;

    explicit SocketEngine(VelmorClient *client = nullptr);
    ~SocketEngine() override;

    void connect(const std::string &ip, const std::string &game) override;
    void disconnect() override;
    void processEvent() override;
    void write(const std::shared_ptr<Message> &msg) override;
    ConnectionProtocol getProtocol() const override { return ConnectionProtocol::Tcp; }
    void setOnConnect(ConnectCallback onConnect) override { _onConnect = std::move(onConnect); }
    void setOnEvent(EventCallback onEvent) override { _onEvent = std::move(onEvent); }
    int getAveragePingTime() const override;
    std::string getSession() const override { return _sessionToken; }
    void setSession(const std::string &session) override { _sessionToken = session; }
    bool canWriteDirect(const Message &msg) const override;
    bool writeDirect(const std::shared_ptr<Message> &msg) override;
    void finishDirect() override;

    const std::string &getServerAddress() const { return _serverAddress; }
    int getProtocolCompression() const override;
    void enqueueActionForDispatch(Action action);
    void enqueueStatusCallback(SocketCode code);

    bool isSocketConnected() const override { return _socket->isConnected(); }
    bool sendFrame(const ByteArray &frame) override;
    void reportSendError() override { enqueueStatusCallback(SocketCode::SendError); }

    IOHandler &getPacketHandler() { return *_packetHandler; }
    SystemController &getController() { return *_controller; }
    LagMonitor *getLagMonitor() { return _lagMonitorLive ? _lagMonitor.get() : nullptr; }
    ISocket &getSocket() { return *_socket; }
    void fireEvent(const std::shared_ptr<Message> &msg);

private:
    void onStatusChanged(SocketCode code);

    std::mutex _queueLock;
    std::deque<Action> _actionQueue;
    // Whether _actionQueue holds anything; written under _queueLock. The pump looks at it before
    // taking the lock, so a pump spinning on an empty queue never holds the lock the reader
    // thread needs to queue an answer.
    std::atomic<bool> _hasActions{false};
    std::unique_ptr<SocketTcp> _socket;
    ByteArray _directRest; // a frame writeDirect could not start; written by finishDirect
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
