#pragma once
// One event loop of `velmor-wire load`: a share of the clients, each a non-blocking socket
// speaking the game protocol through our own framing and codec (IOHandler, TObject), all
// watched by one epoll descriptor on one thread. No thread per connection, so ten thousand
// clients fit in one process; the command runs a few loops side by side.
//
// Threads: run() on the loop's own thread owns every connection. The command's thread reads
// the state flags (atomics) and takes copies of the counters (snapshot(), under _statsLock);
// it starts the run by handing the start time to start().
//
// Requests: closed loop (the default) sends a client's next request when its answer arrives;
// open loop (a rate) plans request k of this loop at start + k / rate, for client k mod n, and
// measures each answer from that planned time, so a server that falls behind shows its queue
// in the latencies instead of slowing the sender down (the coordinated-omission correction).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "wire/LoadOptions.h"
#include "wire/LoadStats.h"

namespace velmor::client {
class ITObject;
struct Packet;
} // namespace velmor::client

namespace velmor::wire {

class LoadLoop {
public:
    static constexpr int WINDOW = 64;          // requests in flight per client, open loop
    static constexpr int MAX_CONNECTING = 256; // connects under way at once per loop
    static constexpr int CONNECT_TIMEOUT_MS = 5000;
    static constexpr int PING_INTERVAL_MS = 2000;              // a ping per client this often
    static constexpr int IDLE_LIMIT_MS = 3 * PING_INTERVAL_MS; // silent this long: dead
    static constexpr int DRAIN_MS = 2000; // wait for answers after the run's end
    static constexpr int TICK_MS = 100;   // pings and time-outs are checked this often
    static constexpr std::size_t READ_BUFFER = 64 * 1024;
    static constexpr std::size_t MAX_PENDING_WRITE = 1 << 20; // per client

    using Clock = std::chrono::steady_clock;

    struct Target {
        sockaddr_storage address{};
        socklen_t length = 0;
    };

    LoadLoop(const LoadOptions &options, const Target &target, int firstClient, int clients,
             double rate);
    ~LoadLoop();
    LoadLoop(const LoadLoop &) = delete;
    LoadLoop &operator=(const LoadLoop &) = delete;

    // The thread body: connects every client, waits for start(), runs until the end and the
    // drain, closes everything.
    void run();
    // Every client has connected or failed.
    bool connectDone() const { return _connectDone.load(); }
    bool finished() const { return _finished.load(); }
    int openClients() const { return _open.load(); }
    void start(Clock::time_point begin, Clock::time_point end);
    LoadStats snapshot() const;

private:
    struct Client;
    class Codec;

    // Connecting.
    void startConnects(Clock::time_point now);
    void connect(Client &c, Clock::time_point now);
    void connectFinished(Client &c, Clock::time_point now);
    void dropClient(Client &c, const char *status, bool byServer);
    // Sending.
    void pump(Client &c, Clock::time_point now);
    void sendRequest(Client &c, Clock::time_point now);
    bool write(Client &c, const std::uint8_t *data, std::size_t size);
    void flush(Client &c);
    void watch(Client &c, bool writable);
    // Receiving.
    void readFrom(Client &c, Clock::time_point now);
    void answered(Client &c, std::uint32_t id, int result, const std::string &status,
                  Clock::time_point now);
    void onPacket(Client &c, const client::Packet &packet);
    void onEvent(Client &c, const client::ITObject *params);
    void readHttp(Client &c, std::string_view bytes, Clock::time_point now);
    // Time.
    void tick(Clock::time_point now);
    void planOpenLoop(Clock::time_point now);
    Clock::time_point intended(const Client &c, std::uint32_t index) const;
    void finish(Clock::time_point now);

    const LoadOptions &_options;
    Target _target;
    int _firstClient;
    double _rate; // this loop's share; 0: closed loop
    int _epoll = -1;
    std::vector<std::unique_ptr<Client>> _clients;
    std::unique_ptr<Codec> _codec;
    std::vector<std::uint8_t> _readBuffer;
    int _connecting = 0;
    std::size_t _nextToConnect = 0;
    std::uint64_t _planned = 0; // open loop: requests planned so far

    std::atomic<bool> _connectDone{false}, _finished{false}, _started{false};
    std::atomic<int> _open{0};
    std::atomic<std::int64_t> _beginNs{0}, _endNs{0};
    Clock::time_point _begin, _end;

    mutable std::mutex _statsLock;
    LoadStats _stats; // under _statsLock
};

} // namespace velmor::wire
