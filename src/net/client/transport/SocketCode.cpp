/*
 * Maps socket statuses and states to fixed names, which SocketEngine uses for its status log line.
 * The results are string literals, so callers never free them.
 */
#include "net/client/transport/SocketCode.h"

namespace velmor::client {

const char *toString(SocketCode code) {
    switch (code) {
    case SocketCode::Connect:
        return "Connect";
    case SocketCode::Disconnect:
        return "Disconnect";
    case SocketCode::Exception:
        return "Exception";
    case SocketCode::ExceptionOnConnect:
        return "ExceptionOnConnect";
    case SocketCode::SendError:
        return "SendError";
    case SocketCode::ExceptionOnReceive:
        return "ExceptionOnReceive";
    case SocketCode::TimeoutDisconnect:
        return "TimeoutDisconnect";
    case SocketCode::DisconnectByServer:
        return "DisconnectByServer";
    case SocketCode::NetworkException:
        return "NetworkException";
    case SocketCode::SecurityExceptionOnConnect:
        return "SecurityExceptionOnConnect";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer. Keeping
    // this after the switch instead of in a default case lets compilers warn when a new enumerator
    // has no name.
    return "Unknown";
}

const char *toString(SocketState state) {
    switch (state) {
    case SocketState::Disconnected:
        return "Disconnected";
    case SocketState::Connecting:
        return "Connecting";
    case SocketState::Connected:
        return "Connected";
    case SocketState::Disconnecting:
        return "Disconnecting";
    }
    return "Unknown";
}

} // namespace velmor::client
