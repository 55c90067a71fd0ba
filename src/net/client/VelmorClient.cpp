#include "net/client/VelmorClient.h"

#include "net/client/NetManager.h"
#include "net/client/base/Logger.h"
#include "net/client/transport/HttpClient.h"
#include "net/client/transport/SocketEngine.h"

namespace velmor::client {

std::shared_ptr<VelmorClient> VelmorClient::create(const std::string &host, const std::string &game,
                                                   ConnectionProtocol protocol) {
    std::shared_ptr<VelmorClient> client(new VelmorClient(host, game, protocol));
    NetManager::addNetClient(client);
    return client;
}

VelmorClient::VelmorClient(const std::string &host, const std::string &game,
                           ConnectionProtocol protocol)
    : _id(NetManager::nextClientId()), _gameId(game), _currentIp(host) {
    if (protocol == ConnectionProtocol::Web) {
        _scoket = std::make_unique<HttpClient>(host);
        _connect = true;
    } else {
        _scoket = std::make_unique<SocketEngine>(this);
    }
    _threadManager = std::make_unique<ThreadManager>();
    _threadManager->start();
    _scoket->setOnConnect([this](SocketCode code) { onStatus(code); });
    _scoket->setOnEvent([this](const std::shared_ptr<Message> &msg) { onEvent(msg); });
}

VelmorClient::~VelmorClient() {
    // The send thread uses the transport: end it first, then the transport's own threads. The
    // socket is shut down before that, so a send thread blocked writing to a server that stopped
    // reading fails at once instead of holding the join.
    _threadManager->stop();
    _scoket->disconnect();
    _threadManager.reset();
    _scoket.reset();
}

const char *VelmorClient::protocolName() const {
    return getProtocol() == ConnectionProtocol::Web ? "WEB" : "TCP";
}

void VelmorClient::connect() {
    if (_kill && getProtocol() == ConnectionProtocol::Tcp) {
        // The connection before this one is over: requests it left unanswered never will be.
        release();
        _responseMap.clear();
        _kill = false;
        _connect = false;
        if (NetManager::getNetClient(_id).get() != this)
            NetManager::addNetClient(shared_from_this());
        _threadManager->start();
    }
    _scoket->connect(_currentIp, _gameId);
}

void VelmorClient::release() {
    // The socket is closed before the send thread is waited for: an item blocked writing to a
    // server that stopped reading then fails at once.
    _threadManager->stop();
    _scoket->disconnect();
    _threadManager->join();
    _scoket->release();
}

void VelmorClient::send(const std::shared_ptr<Message> &msg) {
    if (!msg)
        return;
    if (NetManager::debug_print())
        Logger::debug(std::string("Requst [") + protocolName() + "->" + msg->command +
                      "] ->param:" + msg->logText());
    // While earlier requests still wait for their answers the client is streaming: the send
    // thread then frames and writes alongside the main thread, which carries the throughput.
    bool lone = _responseMap.empty();
    if (msg->callback) {
        _responseMap[msg.get()] = {msg, std::move(msg->callback)};
        msg->callback = [this](MessageResponse &response) { onResponse(response); };
    }
    // A lone request that the transport can write without blocking skips the send thread when
    // that has nothing to do; the send thread finishes what the socket did not take at once.
    if (lone && _scoket->canWriteDirect(*msg) &&
        _threadManager->runDirect(
            [this](const std::shared_ptr<Message> &m) -> ThreadManager::SendCallback {
                if (_scoket->writeDirect(m))
                    return nullptr;
                return [this](const std::shared_ptr<Message> &) { _scoket->finishDirect(); };
            },
            msg))
        return;
    _threadManager->enqueueSend([this](const std::shared_ptr<Message> &m) { sendData(m); }, msg);
}

std::shared_ptr<Message> VelmorClient::sendText(const std::string &cmd, const std::string &text,
                                                ResponseCallback callback) {
    auto msg = std::make_shared<Message>();
    msg->command = cmd;
    msg->useText = true;
    msg->textParam = text;
    msg->callback = std::move(callback);
    send(msg);
    return msg;
}

void VelmorClient::sendData(const std::shared_ptr<Message> &msg) {
    _scoket->write(msg);
}

void VelmorClient::processEvent(const engine::Deadline &deadline) {
    _scoket->processEvent(deadline);
}

void VelmorClient::addEventListener(const std::string &eventType, IEventListener listener) {
    _dispatcher.addEventListener(eventType, std::move(listener));
}

void VelmorClient::removeAllEventListener() {
    _dispatcher.removeAllEventListener();
}

void VelmorClient::clearResponse() {
    _responseMap.clear();
}

void VelmorClient::killConnection() {
    removeAllEventListener();
    _responseMap.clear();
    release();
    _connect = false;
    _kill = true;
}

void VelmorClient::onStatus(SocketCode code) {
    if (code != SocketCode::Connect) {
        _connect = false;
        _kill = true;
    } else {
        _connect = true;
    }
    Event evt(EVENT_CONNECT);
    evt.setParameter(PARAM_CODE, code);
    _dispatcher.dispatchEvent(&evt);
}

void VelmorClient::onEvent(const std::shared_ptr<Message> &msg) {
    if (!_connect)
        return;
    Event evt(EVENT_ONEVENT);
    evt.setParameter(PARAM_MSG, msg);
    _dispatcher.dispatchEvent(&evt);
    if (NetManager::debug_print())
        Logger::debug(std::string("Event [") + protocolName() + "->" + msg->command +
                      "] data:" + msg->logText());
}

void VelmorClient::onResponse(MessageResponse &response) {
    auto it = _responseMap.find(response.messageData.get());
    if (it == _responseMap.end())
        return;
    if (NetManager::debug_print())
        Logger::debug(std::string("Response [") + protocolName() + "->" +
                      response.messageData->command +
                      "] ->result:" + std::to_string(response.returnCode) +
                      " param:" + response.messageData->logText());
    ResponseCallback callback = std::move(it->second.second);
    _responseMap.erase(it);
    callback(response);
}

} // namespace velmor::client
