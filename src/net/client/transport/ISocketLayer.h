#pragma once
// The transport of one client: the TCP socket engine or the HTTP transport.

#include <functional>
#include <memory>
#include <string>

#include "engine/Clock.h"
#include "net/client/protocol/Message.h"
#include "net/client/transport/PumpDeadline.h"
#include "net/client/transport/SocketCode.h"

namespace velmor::client {

using ConnectCallback = std::function<void(SocketCode code)>;
using EventCallback = std::function<void(const std::shared_ptr<Message> &msg)>;

class ISocketLayer {
public:
    virtual ~ISocketLayer() = default;

    virtual void connect(const std::string &ip, const std::string &game) = 0;
    virtual void disconnect() = 0;
    // The main-thread pump: runs the work queued for the owner until none is left of what was
    // queued before the call, or the deadline has passed (after at least one item).
    virtual void processEvent(const engine::Deadline &deadline) = 0;
    void processEvent() { processEvent(PumpDeadline::frame(clock())); }
    virtual void write(const std::shared_ptr<Message> &msg) = 0;
    virtual ConnectionProtocol getProtocol() const = 0;
    virtual void setOnConnect(ConnectCallback onConnect) = 0;
    virtual void setOnEvent(EventCallback onEvent) = 0;
    virtual int getAveragePingTime() const = 0;
    virtual std::string getSession() const = 0;
    virtual void setSession(const std::string &session) = 0;
    // The clock of the transport's time-outs and of its pump's budget.
    virtual engine::Clock &clock() const = 0;

    // Writing on the owner's thread, for a transport that can do it without ever blocking.
    // writeDirect frames and writes a message that canWriteDirect accepted; false means the
    // write could not finish at once, and finishDirect must then run on the send thread before
    // anything else is written.
    virtual bool canWriteDirect(const Message &) const { return false; }
    virtual bool writeDirect(const std::shared_ptr<Message> &msg) {
        write(msg);
        return true;
    }
    virtual void finishDirect() {}

    // Main thread, once the connection is over and the client's send thread has ended: joins the
    // transport's threads, closes its descriptors and drops the work still queued for the owner.
    // A later connect starts afresh.
    virtual void release() {}
};

} // namespace velmor::client
