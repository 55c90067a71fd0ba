#pragma once
// TCP socket of a socket engine: connects on the "lorrix connect thread", then reads on a reader
// thread and feeds the framing layer. When the last few reads each came within READ_SPIN of the
// one before (a server answering requests sent from the previous answers, or a stream), the
// reader watches the socket that long before it blocks, so the next answer is read at once
// instead of paying for the wake-up of a sleeping thread, which costs more than the server's
// whole answer on loopback. Sparse traffic never spins.
//
// Threads and locks: connect() runs on the owner's thread; the connect thread resolves, connects
// and starts the reader; send() runs on the send thread or the ping timer, whole frames under
// _writeLock; trySend() runs on the owner's thread and never blocks: it does not wait for
// _writeLock, and what the socket does not take at once stays in _pendingOut (under _writeLock),
// which the next send() writes before its own frame, so frames never interleave or reorder;
// disconnect() may run on any thread and takes _syncer. The descriptor is only shut
// down while threads may still use it, and closed in the destructor after they are joined, so it
// is never reused under a blocked call. A socket serves one connection: the engine replaces it by
// a fresh one before connecting again, and the old one's destructor collects its threads.

#include <array>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "net/client/transport/ISocket.h"

namespace velmor::client {

class SocketTcp : public ISocket {
public:
    static constexpr std::size_t RECEIVE_BUFFER_SIZE = 4096;
    static constexpr const char *CONNECT_THREAD_NAME = "lorrix connect thread";
    // Thread names are cut at 15 characters by the system.
    static constexpr const char *READER_THREAD_NAME = "lorrix reader";
    static constexpr std::chrono::microseconds READ_SPIN{100};
    // Consecutive reads, each within READ_SPIN of the one before, before the reader watches.
    static constexpr int READ_SPIN_AFTER_CLOSE_READS = 3;

    explicit SocketTcp(SocketEngine *engine);
    ~SocketTcp() override;

    bool connect() override;
    bool disconnect() override;
    // Writes the bytes left by trySend, then these, blocking until all are written.
    bool send(const std::uint8_t *data, std::size_t size) override;

    enum class TryResult {
        Sent,    // the whole frame went out
        Partial, // part of it went out; send() must write the rest before anything else
        Busy,    // another thread is writing: nothing went out
        Failed,  // not connected, or the write failed (logged and reported like send())
    };
    TryResult trySend(const std::uint8_t *data, std::size_t size);

private:
    void connectProcedure();
    // Connecting -> Connected with the Connect status queued; false when no longer connecting.
    bool markConnected();
    void readProcedure(int fd);
    // Busy-waits until fd has data or the deadline passes; takes no lock of the socket's.
    void watchForData(int fd, std::chrono::steady_clock::time_point deadline) const;
    int resolveAndConnect();
    void closeDescriptor();
    int connectedDescriptor();
    bool writeAll(int fd, const std::uint8_t *data, std::size_t size); // under _writeLock
    // Logs and reports a failed write, unless the connection was already found over.
    void writeFailed(int err);

    std::array<std::uint8_t, RECEIVE_BUFFER_SIZE> _byteBuffer{};
    int _connection = -1;  // guarded by _syncer; -1 once disconnected
    int _descriptor = -1;  // guarded by _syncer; closed in the destructor
    int _cancelEvent = -1; // wakes a connect that is waiting; made by connect()
    std::mutex _syncer;
    std::mutex _writeLock;
    std::vector<std::uint8_t> _pendingOut; // the unwritten end of a frame; under _writeLock
    std::mutex _threadLock;                // guards _readerThread and _closing
    bool _closing = false;
    std::thread _connectThread;
    std::thread _readerThread;
};

// Resolves a host: an IPv4 or IPv6 literal (brackets allowed) as it is, otherwise by DNS, taking
// the first IPv4 answer or else the first IPv6 one. Raises with "Invalid IPAddress. Address: ".
struct ResolvedAddress {
    int family = 0;
    std::array<std::uint8_t, 16> bytes{};
};
ResolvedAddress getIpAddress(const std::string &host);

} // namespace velmor::client
