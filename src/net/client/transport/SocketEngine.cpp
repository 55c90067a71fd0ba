#include "net/client/transport/SocketEngine.h"

#include "net/client/NetManager.h"
#include "net/client/VelmorClient.h"
#include "net/client/base/Logger.h"

namespace velmor::client {

SocketEngine::SocketEngine(VelmorClient *client, std::shared_ptr<engine::Clock> clock)
    : _clock(clock ? std::move(clock) : NetManager::clock()), _client(client) {
    _socket = std::make_unique<SocketTcp>(this);
    _controller = std::make_unique<SystemController>(*this);
    _packetHandler = std::make_unique<IOHandler>(*this, *_controller);
    _lagMonitor = std::make_unique<LagMonitor>(this, NetManager::TIMEOUT_TIME(), LAG_QUEUE_SIZE);
}

SocketEngine::~SocketEngine() {
    // Shut the socket first so that a ping blocked in a write returns before the timer is joined.
    _socket->disconnect();
    _lagMonitorLive = false;
    _lagMonitor->destroy();
    _socket.reset();
}

void SocketEngine::connect(const std::string &ip, const std::string &) {
    _serverAddress = ip;
    if (_socket->getState() != SocketState::Disconnected) {
        _socket->connect(); // logs that it is not disconnected
        return;
    }
    if (_used) {
        endConnection();
        _used = false;
    }
    if (!_lagMonitorLive) {
        _lagMonitor =
            std::make_unique<LagMonitor>(this, NetManager::TIMEOUT_TIME(), LAG_QUEUE_SIZE);
        _lagMonitorLive = true;
    }
    // The idle clock starts with the connection, not with the engine.
    _controller->refreshTime();
    _handshakeDone = false;
    _used = _socket->connect();
}

void SocketEngine::endConnection() {
    disconnect();
    // The old socket's destructor joins its connect and reader threads and closes its
    // descriptors; the timer was joined by the monitor's destroy().
    _socket = std::make_unique<SocketTcp>(this);
    _actionQueue.clear();
    _directRest = ByteArray();
    _handshakeDone = false;
    _controller->reset();
    _packetHandler->reset();
}

void SocketEngine::release() {
    if (!_used)
        return;
    endConnection();
    _used = false;
}

void SocketEngine::disconnect() {
    _socket->disconnect();
    _lagMonitorLive = false;
    _lagMonitor->destroy();
}

int SocketEngine::getAveragePingTime() const {
    return _lagMonitorLive ? _lagMonitor->getAveragePingTime() : NO_MONITOR_PING;
}

int SocketEngine::getProtocolCompression() const {
    return _client ? _client->getProtocolCompression() : DEFAULT_COMPRESSION;
}

void SocketEngine::write(const std::shared_ptr<Message> &msg) {
    _controller->sendRequest(msg);
}

bool SocketEngine::canWriteDirect(const Message &msg) const {
    if (msg.useText)
        return !msg.textParam || msg.textParam->size() <= MAX_DIRECT_TEXT;
    return !msg.param;
}

bool SocketEngine::writeDirect(const std::shared_ptr<Message> &msg) {
    ByteArray frame =
        IOHandler::encodeFrame(_controller->requestPacket(msg), getProtocolCompression());
    if (!isSocketConnected())
        return true; // dropped without a report, as a queued write would be
    switch (_socket->trySend(frame.bytes().data(), frame.bytes().size())) {
    case SocketTcp::TryResult::Sent:
        return true;
    case SocketTcp::TryResult::Partial:
        return false;
    case SocketTcp::TryResult::Busy:
        _directRest = std::move(frame);
        return false;
    case SocketTcp::TryResult::Failed:
        reportSendError();
        return true;
    }
    return true;
}

void SocketEngine::finishDirect() {
    ByteArray rest = std::move(_directRest);
    _directRest = ByteArray();
    if (!isSocketConnected())
        return;
    if (!sendFrame(rest))
        reportSendError();
}

bool SocketEngine::sendFrame(const ByteArray &frame) {
    return _socket->send(frame.bytes().data(), frame.bytes().size());
}

void SocketEngine::enqueueActionForDispatch(Action action, std::size_t bytes) {
    _actionQueue.post(std::move(action), bytes);
}

void SocketEngine::enqueueStatusCallback(SocketCode code) {
    enqueueActionForDispatch([this, code] { onStatusChanged(code); });
}

bool SocketEngine::enqueueStatusWhen(const std::function<bool()> &condition, SocketCode code) {
    return _actionQueue.postIf(condition, [this, code] { onStatusChanged(code); });
}

bool SocketEngine::waitForQueueRoom(const std::function<bool()> &stop) {
    return _actionQueue.waitForRoom(stop);
}

void SocketEngine::wakeReader() {
    _actionQueue.wakeProducers();
}

std::size_t SocketEngine::queuedActions() {
    return _actionQueue.size();
}

void SocketEngine::fireEvent(const std::shared_ptr<Message> &msg) {
    if (_onEvent)
        _onEvent(msg);
}

void SocketEngine::onStatusChanged(SocketCode code) {
    if (code != SocketCode::Connect)
        disconnect();
    Logger::info(std::string("status : ") + toString(code));
    if (code == SocketCode::Connect) {
        _handshakeDone = true;
        _controller->refreshTime();
        if (_lagMonitorLive)
            _lagMonitor->start();
        if (_onConnect)
            _onConnect(SocketCode::Connect);
    } else if (_onConnect) {
        _onConnect(code);
    }
}

void SocketEngine::processEvent(const engine::Deadline &deadline) {
    // The idle test starts once the owner has seen Connect. A time-out ends the connection like
    // every other status: the socket is closed and its threads stop, so a server that goes on
    // pushing meets a closed socket rather than a queue nobody drains.
    if (_handshakeDone && _socket->isConnected() && _controller->isTimeOut()) {
        onStatusChanged(SocketCode::TimeoutDisconnect);
        return;
    }
    // Only what was queued before this call: what arrives meanwhile waits for the next frame.
    _actionQueue.drain(deadline);
}

} // namespace velmor::client
