#pragma once
// Our stand-in for the vendor's protection proxy: it listens on the loopback address on the
// routes' ports and carries every accepted TCP connection, in both directions, to the route's
// upstream server. Game servers and HTTP servers alike are plain TCP to it.
//
// Threads: start and stop are called from one owner thread (the main thread). Each listening
// route has an accept thread; each accepted connection has two pump threads, one per direction
// (the one that connected upstream carries client -> upstream and joins the other). When either
// side ends or fails, both peers are sent an end of stream; the connection is closed when the
// other side has closed as well, or after a short grace period.
// _lock guards _listeners and _connections; _stopping and the descriptors handed between threads
// are atomic. Nothing here touches the engine: failures are logged through the framework's
// Logger, which hands other threads' lines to the main thread.

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/loom/ProxyRoute.h"

namespace velmor::loom {

class LoopbackForwarder {
public:
    static constexpr const char *LISTEN_ADDRESS = "127.0.0.1";
    static constexpr int LISTEN_BACKLOG = 64;
    static constexpr int CONNECT_TIMEOUT_MS = 10000;
    static constexpr int REAP_INTERVAL_MS = 200;
    static constexpr int PUMP_POLL_MS = 100;
    static constexpr int CLOSE_GRACE_MS = 1000; // for the other side to close after one did
    static constexpr std::size_t BUFFER_SIZE = 65536;

    LoopbackForwarder();
    ~LoopbackForwarder();
    LoopbackForwarder(const LoopbackForwarder &) = delete;
    LoopbackForwarder &operator=(const LoopbackForwarder &) = delete;

    // Starts listening on every route whose port is not listening yet (port 0 picks a free one).
    // A route whose upstream is the forwarder's own endpoint is refused with a log line and
    // skipped. False when a route's port could not be listened on; the others still run.
    bool start(const std::vector<ProxyRoute> &routes);
    // Closes the listeners and every forwarded connection, and waits for all threads.
    void stop();

    // The ports listened on, in the order the routes were started.
    std::vector<int> listeningPorts() const;
    // Forwarded connections whose threads have not ended yet.
    std::size_t openConnections() const;

    // Whether a route would carry its connections back to the forwarder itself.
    static bool pointsAtItself(const ProxyRoute &route);

private:
    struct Listener;
    struct Connection;

    void acceptLoop(Listener &listener);
    void serve(Connection &connection, const ProxyRoute &route);
    void pump(Connection &connection, int from, int to);
    void reapFinished();
    int connectUpstream(const ProxyRoute &route);

    mutable std::mutex _lock;
    std::list<std::unique_ptr<Listener>> _listeners;
    std::list<std::unique_ptr<Connection>> _connections;
    std::atomic<bool> _stopping{false};
    int _wakeFd = -1; // an eventfd that becomes readable when stopping
};

} // namespace velmor::loom
