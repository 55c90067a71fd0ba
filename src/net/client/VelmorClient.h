#pragma once
// The one object through which an owner uses a connection, whatever the transport.
//
// Threads: everything here runs on the main thread except sendData, which runs on the send
// thread (a short request may instead be written directly from send() on the main thread, when
// the send thread has nothing to do). _responseMap, the listeners and _connect are main-thread
// only.
//
// Every way a connection ends leaves no thread and no descriptor behind: killConnection, and
// the registry when it drops a client after a non-zero status, release the send thread and the
// transport's threads and descriptors. connect() on a client whose connection ended (or that was
// killed) registers it again and makes a fresh connection that reports its statuses; on a
// connecting or connected client it only logs the refusal.

#include <memory>
#include <string>
#include <unordered_map>

#include "net/client/EventDispatcher.h"
#include "net/client/ThreadManager.h"
#include "net/client/transport/ISocketLayer.h"

namespace velmor::client {

class VelmorClient : public std::enable_shared_from_this<VelmorClient> {
public:
    static constexpr int PROTOCOL_COMPRESSION = 100;
    static constexpr const char *EVENT_CONNECT = "connect";
    static constexpr const char *EVENT_ONEVENT = "onevent";
    static constexpr const char *PARAM_CODE = "code";
    static constexpr const char *PARAM_MSG = "msg";

    // Creates the client and registers it with NetManager (a registration error is raised).
    static std::shared_ptr<VelmorClient> create(const std::string &host, const std::string &game,
                                                ConnectionProtocol protocol);
    ~VelmorClient();
    VelmorClient(const VelmorClient &) = delete;
    VelmorClient &operator=(const VelmorClient &) = delete;

    void connect();
    void send(const std::shared_ptr<Message> &msg);
    std::shared_ptr<Message> sendText(const std::string &cmd, const std::string &text,
                                      ResponseCallback callback);
    void sendData(const std::shared_ptr<Message> &msg);
    void processEvent() { processEvent(PumpDeadline::frame(_scoket->clock())); }
    void processEvent(const engine::Deadline &deadline);
    // Main thread: joins the send thread and releases the transport's threads and descriptors;
    // a later connect() starts them again.
    void release();
    void addEventListener(const std::string &eventType, IEventListener listener);
    void removeAllEventListener();
    void clearResponse();
    void killConnection();

    int getId() const { return _id; }
    bool isConnected() const { return _connect; }
    bool isKilled() const { return _kill; }
    ConnectionProtocol getProtocol() const { return _scoket->getProtocol(); }
    int getAveragePingTime() const { return _scoket->getAveragePingTime(); }
    std::string getSession() const { return _scoket->getSession(); }
    void setSession(const std::string &session) { _scoket->setSession(session); }
    int getProtocolCompression() const { return _protocolCompression; }
    ISocketLayer &getTransport() { return *_scoket; }
    // No request is queued for the send thread or being written (tests wait for this).
    bool isSendIdle() const { return _threadManager->idle(); }
    std::string ToString() const { return "velmor.client.VelmorClient"; }

private:
    VelmorClient(const std::string &host, const std::string &game, ConnectionProtocol protocol);
    void onStatus(SocketCode code);
    void onEvent(const std::shared_ptr<Message> &msg);
    void onResponse(MessageResponse &response);
    const char *protocolName() const;

    int _id;
    bool _connect = false;
    std::string _gameId;
    std::string _currentIp;
    std::unique_ptr<ISocketLayer> _scoket;
    std::unique_ptr<ThreadManager> _threadManager;
    EventDispatcher _dispatcher;
    std::unordered_map<Message *, std::pair<std::shared_ptr<Message>, ResponseCallback>>
        _responseMap;
    bool _kill = false;
    int _protocolCompression = PROTOCOL_COMPRESSION;
};

} // namespace velmor::client
