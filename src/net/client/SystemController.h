#pragma once
// The request/response/event protocol over the framing layer.
//
// Threads: sendRequest on the send thread (the only user of _tempID); sendPingPong on the ping
// timer (the first ping on the main thread); handlePacket on the reader thread; isTimeOut,
// refreshTime and the queued response/event parts on the main thread. _handleList has its own
// lock; _lastTime is one atomic word.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "net/client/IFrameTransport.h"
#include "net/client/Message.h"

namespace velmor::client {

class SocketEngine;

class SystemController : public IPacketHandler {
public:
    explicit SystemController(SocketEngine &engine);

    void sendRequest(const std::shared_ptr<Message> &msg);
    void sendPingPong();
    void handlePacket(const Packet &packet) override;
    bool isTimeOut() const;
    void refreshTime();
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
