#include "net/client/transport/SocketEngine.h"

#include "net/client/NetManager.h"
#include "net/client/VelmorClient.h"
#include "net/client/base/Logger.h"

namespace velmor::client {

SocketEngine::SocketEngine(VelmorClient *client) : _client(client) {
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
    _socket->connect();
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

void SocketEngine::enqueueActionForDispatch(Action action) {
    std::lock_guard lock(_queueLock);
    _actionQueue.push_back(std::move(action));
    _hasActions.store(true, std::memory_order_release);
}

void SocketEngine::enqueueStatusCallback(SocketCode code) {
    enqueueActionForDispatch([this, code] { onStatusChanged(code); });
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
        _controller->refreshTime();
        if (_lagMonitorLive)
            _lagMonitor->start();
        if (_onConnect)
            _onConnect(SocketCode::Connect);
    } else if (_onConnect) {
        _onConnect(code);
    }
}

void SocketEngine::processEvent() {
    if (_socket->isConnected() && _controller->isTimeOut()) {
        if (_onConnect)
            _onConnect(SocketCode::TimeoutDisconnect);
        return;
    }
    while (_hasActions.load(std::memory_order_acquire)) {
        Action action;
        {
            std::lock_guard lock(_queueLock);
            if (_actionQueue.empty())
                return;
            action = std::move(_actionQueue.front());
            _actionQueue.pop_front();
            _hasActions.store(!_actionQueue.empty(), std::memory_order_relaxed);
        }
        action();
    }
}

} // namespace velmor::client
