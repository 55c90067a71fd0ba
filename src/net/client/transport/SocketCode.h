#pragma once

namespace velmor::client {

enum class SocketState { Disconnected = 0, Connecting = 1, Connected = 2, Disconnecting = 3 };

// Connection statuses reported to owners and, as numbers, to scripts.
enum class SocketCode {
    Connect = 0,
    Disconnect = 1,
    Exception = 2,
    ExceptionOnConnect = 3,
    SendError = 4,
    ExceptionOnReceive = 5,
    TimeoutDisconnect = 6,
    DisconnectByServer = 7,
    NetworkException = 8,
    SecurityExceptionOnConnect = 9,
};

const char *toString(SocketCode code);
const char *toString(SocketState state);

enum class ConnectionProtocol { Tcp = 0, Web = 1 };

} // namespace velmor::client
