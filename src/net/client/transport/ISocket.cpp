/*
 * Holds what a socket does regardless of how it moves bytes: checking and splitting the server
 * address before connecting, and ending a connection once. The base connect() only validates and
 * stores host and port, leaving the state unchanged.
 */
#include "net/client/transport/ISocket.h"

#include <charconv>

#include "net/client/base/Errors.h"
#include "net/client/base/Logger.h"
#include "net/client/transport/SocketEngine.h"

namespace velmor::client {

ISocket::ISocket(SocketEngine *engine) : _engine(engine) {
    if (!engine)
        throw ArgumentError("Can't init without peer");
}

bool ISocket::tryParseAddress(const std::string &addressAndPort, std::string &address,
                              std::uint16_t &port) {
    address.clear();
    port = 0;
    if (addressAndPort.empty())
        return false;
    std::size_t last = addressAndPort.rfind(':');
    if (last == std::string::npos || last < 1)
        return false;
    // More than one colon is accepted only with brackets: "[::1]:80" gives "[::1]" and 80, while
    // "::1:80" is refused because the port cannot be told from the address.
    if (last != addressAndPort.find(':') && (addressAndPort.find('[') == std::string::npos ||
                                             addressAndPort.find(']') == std::string::npos))
        return false;
    std::string portText = addressAndPort.substr(last + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // The whole text after the last colon must be a number, so "80x" and "65536" both fail; 0
    // passes.
    if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
        value > 65535)
        return false;
    address = addressAndPort.substr(0, last);
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool ISocket::connect() {
    if (state != SocketState::Disconnected) {
        Logger::error("Calling connect when the socket is not disconnected");
        return false;
    }
    std::string address;
    std::uint16_t port = 0;
    if (!tryParseAddress(_engine->getServerAddress(), address, port)) {
        Logger::error("Failed parsing address: " + _engine->getServerAddress());
        return false;
    }
    serverAddress = address;
    serverPort = port;
    return true;
}

bool ISocket::handleException(SocketCode code) {
    // Later callers stop here, so their code is dropped and the first one reported stands.
    if (!claimEnd())
        return false;
    state = SocketState::Disconnecting;
    _engine->enqueueStatusCallback(code);
    // The engine, not this socket: the engine may have replaced its socket by the time this runs.
    _engine->enqueueActionForDispatch([engine = _engine] { engine->disconnect(); });
    return true;
}

} // namespace velmor::client
