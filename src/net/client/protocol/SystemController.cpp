/*
 * Numbers outgoing requests, matches answers to them and passes events on. requestPacket stores a
 * message that has a callback in _handleList under a fresh id. handlePacket reads the answer on
 * the reader thread and queues the rest of the work, and handleOperationResponse later finds the
 * message by that id, removes it and runs its callback. Each incoming packet also renews
 * _lastTime, from which isTimeOut judges whether the connection has gone quiet.
 */
#include "net/client/protocol/SystemController.h"

#include "net/client/NetManager.h"
#include "net/client/base/Clock.h"
#include "net/client/base/Errors.h"
#include "net/client/data/TObject.h"
#include "net/client/protocol/IOHandler.h"
#include "net/client/transport/SocketEngine.h"

namespace velmor::client {
namespace {

// "$p" as object and its JSON text, both none when absent.
void readParameters(const ITObject &p, std::shared_ptr<ITObject> &param,
                    std::optional<std::string> &text) {
    if (!p.containsKey("$p"))
        return;
    // The JSON is made before anything is queued, so a failure here leaves handlePacket as an
    // exception and no action is queued for that packet.
    param = p.getTObject("$p");
    if (param)
        text = param->toJson();
}

} // namespace

SystemController::SystemController(SocketEngine &engine)
    : _engine(engine), _lastTime(nowTicks(engine.clock())) {}

void SystemController::sendRequest(const std::shared_ptr<Message> &msg) {
    _engine.getPacketHandler().onDataWrite(requestPacket(msg));
}

Packet SystemController::requestPacket(const std::shared_ptr<Message> &msg) {
    Packet packet;
    packet.actionID = ACTION_OPERATION;
    auto p = TObject::newInstance();
    p->putString("$c", msg->command);
    // An empty or absent text falls back to param even with useText set; a text that fails to
    // decode does not.
    if (msg->useText && msg->textParam && !msg->textParam->empty()) {
        try {
            p->putTObject("$p", TObject::newFromJson(*msg->textParam));
        } catch (const std::exception &) {
            // A text that does not decode goes without parameters.
        }
    } else if (msg->param) {
        p->putTObject("$p", msg->param);
    }
    if (msg->callback) {
        // Incremented first, so ids start at 1 and handleOperationResponse can treat zero and
        // below as no request.
        ++_tempID;
        p->putInt("$gi", _tempID);
        msg->lastTime = nowTicks(_engine.clock());
        msg->gid = _tempID;
        std::lock_guard lock(_handleLock);
        // Stored before the packet is handed to the socket, so even an immediate answer finds its
        // request.
        _handleList.push_back(msg);
    }
    packet.parameters = p;
    return packet;
}

void SystemController::sendPingPong() {
    Packet packet;
    packet.actionID = ACTION_PING_PONG;
    _engine.getPacketHandler().onDataWrite(packet);
}

void SystemController::handlePacket(const Packet &packet) {
    // Comes before the switch, so a packet with an unknown action id also counts as a sign of
    // life.
    _lastTime = nowTicks(_engine.clock());
    switch (packet.actionID) {
    case ACTION_PING_PONG:
        if (LagMonitor *monitor = _engine.getLagMonitor())
            monitor->fnPingPong();
        return;
    case ACTION_OPERATION: {
        if (!packet.parameters)
            throw DecodeError("Response without parameters");
        std::shared_ptr<ITObject> param;
        std::optional<std::string> text;
        readParameters(*packet.parameters, param, text);
        int result = packet.parameters->getInt("$r");
        int gid = packet.parameters->getInt("$gi");
        // The queued action holds both the object and its JSON text, so both are counted: 2000
        // decoded bytes with 500 of text make 2500.
        std::size_t bytes = packet.decodedBytes + (text ? text->size() : 0);
        // The action captures this, so the controller must still exist when the queue runs it.
        _engine.enqueueActionForDispatch(
            [this, result, gid, param, text] { handleOperationResponse(result, gid, param, text); },
            bytes);
        return;
    }
    case ACTION_EVENT: {
        if (!packet.parameters)
            throw DecodeError("Event without parameters");
        auto msg = std::make_shared<Message>();
        msg->command = packet.parameters->getString("$c").value_or("");
        readParameters(*packet.parameters, msg->param, msg->textParam);
        std::size_t bytes = packet.decodedBytes + (msg->textParam ? msg->textParam->size() : 0);
        _engine.enqueueActionForDispatch([this, msg] { _engine.fireEvent(msg); }, bytes);
        return;
    }
    default:
        return;
    }
}

void SystemController::handleOperationResponse(int result, int gid,
                                               const std::shared_ptr<ITObject> &param,
                                               const std::optional<std::string> &text) {
    if (gid <= 0)
        return;
    std::shared_ptr<Message> msg;
    {
        std::lock_guard lock(_handleLock);
        for (const auto &pending : _handleList) {
            if (pending->gid == gid) {
                // The copied pointer keeps the message alive after it leaves the list.
                msg = pending;
                break;
            }
        }
    }
    if (!msg)
        return;
    if (msg->callback) {
        // On a failure the message keeps the parameters it was sent with, so the callback must
        // check returnCode before taking param as an answer.
        if (result == 0) {
            msg->param = param;
            msg->textParam = text;
        }
        MessageResponse response{msg, result};
        ResponseCallback callback = msg->callback;
        // Removed before the callback runs, so a callback that throws cannot leave it pending.
        {
            std::lock_guard lock(_handleLock);
            _handleList.remove(msg);
        }
        // Runs without _handleLock, so the callback may call back into this controller; the mutex
        // is not recursive.
        callback(response);
        return;
    }
    std::lock_guard lock(_handleLock);
    _handleList.remove(msg);
}

bool SystemController::isTimeOut() const {
    // Whole seconds, rounded down. With a timeout of 10, 10.9 idle seconds count as 10 and the
    // result turns true at 11.
    std::int64_t seconds = (nowTicks(_engine.clock()) - _lastTime.load()) / TICKS_PER_SECOND;
    return seconds > NetManager::TIMEOUT_TIME();
}

void SystemController::refreshTime() {
    _lastTime = nowTicks(_engine.clock());
}

void SystemController::reset() {
    {
        std::lock_guard lock(_handleLock);
        _handleList.clear();
    }
    // Numbering restarts after the list is emptied, so a new id cannot match an old pending
    // request.
    _tempID = 0;
    refreshTime();
}

std::size_t SystemController::pendingCount() {
    std::lock_guard lock(_handleLock);
    return _handleList.size();
}

} // namespace velmor::client
