#pragma once
// The request/response/event protocol over the framing layer.
//
// Threads: sendRequest and requestPacket on the thread that holds the client's right to send
// (the send thread, or the owner's thread writing directly while the send thread has nothing to
// do; never both at once), the only users of _tempID; sendPingPong on the ping
// timer (the first ping on the main thread); handlePacket on the reader thread; isTimeOut,
// refreshTime and the queued response/event parts on the main thread. _handleList has its own
// lock; _lastTime is one atomic word. Times come from the engine's clock.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "net/client/protocol/IFrameTransport.h"
#include "net/client/protocol/Message.h"

namespace velmor::client {

class SocketEngine;

class SystemController : public IPacketHandler {
public:
    explicit SystemController(SocketEngine &engine);

    void sendRequest(const std::shared_ptr<Message> &msg);
    // The packet sendRequest sends; takes a request id and records the request as pending.
    Packet requestPacket(const std::shared_ptr<Message> &msg);
    void sendPingPong();
    void handlePacket(const Packet &packet) override;
    bool isTimeOut() const;
    void refreshTime();
    // A new connection: no request pending, ids from 1 again, the idle clock from now. Only while
    // no other thread of the connection runs.
    void reset();
    void handleOperationResponse(int result, int gid, const std::shared_ptr<ITObject> &param,
                                 const std::optional<std::string> &text);
    std::size_t pendingCount();

private:
    SocketEngine &_engine;
    std::atomic<std::int64_t> _lastTime;
    int _tempID = 0;
    std::mutex _handleLock;
    std::list<std::shared_ptr<Message>> _handleList;
};

} // namespace velmor::client
