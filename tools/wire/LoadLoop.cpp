/*
 * Drives a share of the load clients on one thread with non-blocking sockets and a single epoll
 * instance. run() connects the clients, waits for start(), sends through pump() and sendRequest(),
 * and takes answers from readFrom() to answered(), which frees a slot and records the latency.
 * With a rate, requests follow a fixed timetable (open loop); without one, each answer triggers
 * the next request (closed loop). Client state belongs to the loop's thread, while _stats is
 * shared with snapshot() under _statsLock. After the end, run() drains, counts what is missing and
 * closes the sockets.
 */
#include "wire/LoadLoop.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "net/client/NetManager.h"
#include "net/client/VelmorClient.h"
#include "net/client/codec/ByteArray.h"
#include "net/client/data/TDataWrapper.h"
#include "net/client/data/TObject.h"
#include "net/client/protocol/IOHandler.h"
#include "wire/HttpAnswerReader.h"

namespace velmor::wire {

using namespace client;

namespace {

constexpr std::uint32_t CLOSED_INDEX = UINT32_MAX; // epoll data of a descriptor being closed

std::int64_t nanos(LoadLoop::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// A negative span gives 0, since the cast to unsigned would turn it into a huge latency.
std::uint64_t microsBetween(LoadLoop::Clock::time_point from, LoadLoop::Clock::time_point to) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
    return us > 0 ? std::uint64_t(us) : 0;
}

// An integer parameter, whichever width the sender chose; false when absent or not a number.
bool intParameter(const ITObject &params, const char *key, std::int64_t &out) {
    if (!params.containsKey(key))
        return false;
    const auto &value = params.get(key).getObject();
    if (auto *i = std::get_if<std::int32_t>(&value)) {
        out = *i;
        return true;
    }
    if (auto *l = std::get_if<std::int64_t>(&value)) {
        out = *l;
        return true;
    }
    if (auto *s = std::get_if<std::int16_t>(&value)) {
        out = *s;
        return true;
    }
    return false;
}

} // namespace

// The bytes every client of a loop sends, built once with our own codec: the request object
// with its command and parameters (only the request id changes), a ping frame, and for HTTP
// the whole request.
class LoadLoop::Codec {
public:
    // The parameters are parsed once and shared by the framed request and the HTTP body. The HTTP
    // request carries no id, so its bytes never change and can be sent as they are.
    explicit Codec(const LoadOptions &options) {
        _request = TObject::newInstance();
        _request->putString("$c", options.command);
        auto params = TObject::newFromJson(options.json);
        _request->putTObject("$p", params);
        Packet ping;
        ping.actionID = ACTION_PING_PONG;
        _ping = IOHandler::encodeFrame(ping, VelmorClient::PROTOCOL_COMPRESSION).bytes();
        if (options.http) {
            auto body = TObject::newInstance();
            body->putString("$s", "");
            body->putInt("$v", NetManager::VERSION());
            body->putTObject("$p", params);
            ByteArray bytes = body->toBinary();
            bytes.compress();
            // An IPv6 literal needs brackets in the Host header, or its colons would run into the
            // one before the port: ::1 becomes [::1].
            std::string host = options.host.find(':') != std::string::npos
                                   ? "[" + options.host + "]"
                                   : options.host;
            // The length is taken after compress(), because the compressed bytes are what follows
            // the header.
            std::string head = "POST /" + options.command + " HTTP/1.1\r\nHost: " + host + ":" +
                               std::to_string(options.port) +
                               "\r\nContent-Type: Content-Type\r\nContent-Length: " +
                               std::to_string(bytes.bytes().size()) + "\r\n\r\n";
            _http.assign(head.begin(), head.end());
            _http.insert(_http.end(), bytes.bytes().begin(), bytes.bytes().end());
        }
    }

    // Writes the id into the one shared request object before encoding it, so a codec serves one
    // thread only; each loop has its own.
    ByteArray requestFrame(std::uint32_t id) {
        _request->putInt("$gi", std::int32_t(id));
        Packet packet;
        packet.actionID = ACTION_OPERATION;
        packet.parameters = _request;
        return IOHandler::encodeFrame(packet, VelmorClient::PROTOCOL_COMPRESSION);
    }
    const std::vector<std::uint8_t> &ping() const { return _ping; }
    const std::vector<std::uint8_t> &httpRequest() const { return _http; }

private:
    std::shared_ptr<TObject> _request;
    std::vector<std::uint8_t> _ping, _http;
};

// One simulated connection. It is both the transport and the packet handler of its own IOHandler,
// so bytes given to handler.onDataRead() come back as packets through handlePacket() and reach the
// loop's onPacket().
struct LoadLoop::Client final : IFrameTransport, IPacketHandler {
    enum class State : std::uint8_t { Waiting, Connecting, Open, Closed };

    Client(LoadLoop &owner, std::uint32_t position) : loop(owner), index(position) {}

    bool isSocketConnected() const override { return state == State::Open; }
    bool sendFrame(const ByteArray &frame) override {
        return loop.write(*this, frame.bytes().data(), frame.bytes().size());
    }
    void reportSendError() override {}
    int getProtocolCompression() const override { return VelmorClient::PROTOCOL_COMPRESSION; }
    void handlePacket(const Packet &packet) override { loop.onPacket(*this, packet); }

    LoadLoop &loop;
    std::uint32_t index; // within the loop
    int fd = -1;
    State state = State::Waiting;
    bool watchingWrite = false;
    IOHandler handler{*this, *this};
    std::vector<std::uint8_t> pending;      // bytes the socket has not taken yet
    std::unique_ptr<HttpAnswerReader> http; // with --http only
    std::uint32_t sent = 0;                 // requests sent; the last one's id
    std::uint32_t planned = 0;              // open loop: requests due so far
    // Ids 64 apart share a bit, so this works only while no more than 64 consecutive ids can be in
    // flight, which WINDOW has to respect.
    std::uint64_t inFlight = 0;             // bit (id mod 64) of each request without answer
    int outstanding = 0;
    // `now` is set by readFrom() before it feeds the handler, because handlePacket() has no time
    // parameter to pass on to onPacket().
    Clock::time_point sendTime, lastReceive, nextPing, connectStart, now;
    std::int64_t lastSeq = -1;
    std::uint64_t seqSeen = 0; // bit i: lastSeq - i arrived
};

// Only prepares the clients; connecting begins in run(). Each client is allocated on its own,
// because its handler holds references to it and its address must not change.
LoadLoop::LoadLoop(const LoadOptions &options, const Target &target, int firstClient, int clients,
                   double rate)
    : _options(options), _target(target), _firstClient(firstClient), _rate(rate),
      _codec(std::make_unique<Codec>(options)), _readBuffer(READ_BUFFER) {
    _epoll = ::epoll_create1(EPOLL_CLOEXEC);
    _clients.reserve(std::size_t(clients));
    for (int i = 0; i < clients; ++i) {
        _clients.push_back(std::make_unique<Client>(*this, std::uint32_t(i)));
        if (options.http)
            _clients.back()->http = std::make_unique<HttpAnswerReader>();
    }
}

// Closes what run() has not closed already. The thread in run() must have ended, as it uses the
// same descriptors.
LoadLoop::~LoadLoop() {
    for (auto &c : _clients)
        if (c->fd >= 0)
            ::close(c->fd);
    if (_epoll >= 0)
        ::close(_epoll);
}

// Called from another thread. Both times are stored before _started is set, so that run() finds
// them in place once it sees the flag.
void LoadLoop::start(Clock::time_point begin, Clock::time_point end) {
    _beginNs = nanos(begin);
    _endNs = nanos(end);
    _started = true;
}

LoadStats LoadLoop::snapshot() const {
    std::lock_guard lock(_statsLock);
    return _stats;
}

// Limits the handshakes under way at once; run() calls this on every pass and so refills the
// places that became free. A connect that fails at once takes no place, and the loop moves on to
// the next client.
void LoadLoop::startConnects(Clock::time_point now) {
    while (_connecting < MAX_CONNECTING && _nextToConnect < _clients.size())
        connect(*_clients[_nextToConnect++], now);
}

void LoadLoop::connect(Client &c, Clock::time_point now) {
    c.fd = ::socket(_target.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bool failed = c.fd < 0;
    if (!failed) {
        int one = 1;
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int r =
            ::connect(c.fd, reinterpret_cast<const sockaddr *>(&_target.address), _target.length);
        // EINPROGRESS is the normal outcome for a non-blocking socket. Even a connect that
        // succeeds at once goes through EPOLLOUT and connectFinished(), so there is one path to
        // Open.
        failed = r != 0 && errno != EINPROGRESS;
    }
    if (failed) {
        if (c.fd >= 0)
            ::close(c.fd);
        c.fd = -1;
        c.state = Client::State::Closed;
        std::lock_guard lock(_statsLock);
        ++_stats.connectFailed;
        return;
    }
    c.connectStart = now;
    c.state = Client::State::Connecting;
    ++_connecting;
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.u32 = c.index;
    ::epoll_ctl(_epoll, EPOLL_CTL_ADD, c.fd, &ev);
    c.watchingWrite = true;
}

void LoadLoop::connectFinished(Client &c, Clock::time_point now) {
    --_connecting;
    // Becoming writable only says that the attempt is over; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0) {
        {
            std::lock_guard lock(_statsLock);
            ++_stats.connectFailed;
        }
        ::close(c.fd);
        c.fd = -1;
        c.state = Client::State::Closed;
        return;
    }
    c.state = Client::State::Open;
    c.lastReceive = now;
    // Pings spread over the interval, so that ten thousand clients do not ping at once.
    c.nextPing =
        now + std::chrono::milliseconds(
                  PING_INTERVAL_MS * std::int64_t(c.index) / std::int64_t(_clients.size()) + 1);
    ++_open;
    {
        std::lock_guard lock(_statsLock);
        // A client that has already sent requests is reconnecting and must not be counted as
        // opened twice.
        if (c.sent == 0)
            ++_stats.opened;
    }
    // A connected socket is nearly always writable, so leaving EPOLLOUT on would make epoll_wait
    // return at once on every pass.
    watch(c, false);
    // During the run, a client that connects late or reconnects has no answer to wait for that
    // would trigger its next request, so it is started here.
    if (_started)
        pump(c, now);
}

// Ends a connection and books its unanswered requests as lost under `status`. It takes _statsLock
// itself, so callers must have released it, which is why they lock in inner blocks. The open and
// connecting counters are corrected from the old state, before it is overwritten.
void LoadLoop::dropClient(Client &c, const char *status, bool byServer) {
    if (c.state == Client::State::Open)
        --_open;
    if (c.state == Client::State::Connecting)
        --_connecting;
    if (c.fd >= 0) {
        ::epoll_ctl(_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.fd);
    }
    c.fd = -1;
    c.state = Client::State::Closed;
    c.pending.clear();
    c.pending.shrink_to_fit();
    std::lock_guard lock(_statsLock);
    if (c.outstanding > 0) {
        _stats.lost += std::uint64_t(c.outstanding);
        _stats.error(status, std::uint64_t(c.outstanding));
    }
    c.outstanding = 0;
    // With the bits cleared, an answer still waiting in the same read counts as stray and not as
    // answered after being lost.
    c.inFlight = 0;
    if (byServer)
        ++_stats.closed;
}

// Modifies an existing registration, so it works only for a descriptor that connect() has added.
void LoadLoop::watch(Client &c, bool writable) {
    epoll_event ev{};
    ev.events = EPOLLIN | (writable ? std::uint32_t(EPOLLOUT) : 0u);
    ev.data.u32 = c.index;
    ::epoll_ctl(_epoll, EPOLL_CTL_MOD, c.fd, &ev);
    c.watchingWrite = writable;
}

// Sends what the socket takes and queues the rest: if 60 of 100 bytes go out, 40 wait in `pending`
// for flush(). True means sent or queued; false means that the client is not open or has just been
// dropped, so callers that go on must look at its state again.
bool LoadLoop::write(Client &c, const std::uint8_t *data, std::size_t size) {
    if (c.state != Client::State::Open)
        return false;
    // While older bytes wait, new ones must queue behind them, or frames would reach the server
    // out of order or mixed.
    if (c.pending.empty()) {
        ssize_t n = ::send(c.fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            dropClient(c, "connection closed", true);
            return false;
        }
        std::size_t taken = n > 0 ? std::size_t(n) : 0;
        if (taken == size)
            return true;
        data += taken;
        size -= taken;
    }
    if (c.pending.size() + size > MAX_PENDING_WRITE) {
        dropClient(c, "send buffer full", false);
        return false;
    }
    c.pending.insert(c.pending.end(), data, data + size);
    if (!c.watchingWrite)
        watch(c, true);
    return true;
}

void LoadLoop::flush(Client &c) {
    while (!c.pending.empty()) {
        ssize_t n = ::send(c.fd, c.pending.data(), c.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            // EPOLLOUT stays on here, so epoll calls flush() again when the socket has room.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            dropClient(c, "connection closed", true);
            return;
        }
        c.pending.erase(c.pending.begin(), c.pending.begin() + n);
    }
    c.pending.shrink_to_fit();
    watch(c, false);
}

// `index` counts from 0, so answered() passes id - 1. With 4 clients and a rate of 100, index 2 of
// client 1 is request 2 * 4 + 1 = 9, planned 90 ms after the begin.
LoadLoop::Clock::time_point LoadLoop::intended(const Client &c, std::uint32_t index) const {
    // Request k of the loop is planned at begin + k / rate and goes to client k mod n, so the
    // j-th of client c is request j * n + c.
    double k = double(index) * double(_clients.size()) + double(c.index);
    return _begin + std::chrono::nanoseconds(std::int64_t(k * 1e9 / _rate));
}

// Sends whatever the client may send now. It is called whenever that can change: at the begin,
// after a connect, after an answer and when a request falls due.
void LoadLoop::pump(Client &c, Clock::time_point now) {
    if (c.state != Client::State::Open)
        return;
    // Closed loop: one request in flight per client and no new one after the end.
    if (_rate <= 0) {
        if (c.outstanding == 0 && now < _end)
            sendRequest(c, now);
        return;
    }
    // Open loop: only requests planned before the end are counted in `planned`; those still go
    // out after it (a late wake-up or a full window held them back), and their latencies count
    // from their planned times.
    int limit = _options.http ? 1 : WINDOW;
    // The state is tested on each turn because sendRequest() can drop the client when its write
    // fails.
    while (c.state == Client::State::Open && c.sent < c.planned && c.outstanding < limit)
        sendRequest(c, now);
}

// The request is booked before the write, so that a write that drops the client finds it in
// `outstanding` and counts it as lost.
void LoadLoop::sendRequest(Client &c, Clock::time_point now) {
    std::uint32_t id = c.sent + 1;
    c.sendTime = now;
    ++c.outstanding;
    c.inFlight |= std::uint64_t(1) << (id % 64);
    c.sent = id;
    {
        std::lock_guard lock(_statsLock);
        ++_stats.sent;
    }
    if (_options.http) {
        const auto &bytes = _codec->httpRequest();
        write(c, bytes.data(), bytes.size());
        return;
    }
    ByteArray frame = _codec->requestFrame(id);
    write(c, frame.bytes().data(), frame.bytes().size());
}

void LoadLoop::readFrom(Client &c, Clock::time_point now) {
    c.now = now;
    // A few reads at most, so that one busy client cannot keep the others waiting.
    for (int reads = 0; reads < 4 && c.state == Client::State::Open; ++reads) {
        ssize_t n = ::recv(c.fd, _readBuffer.data(), _readBuffer.size(), MSG_DONTWAIT);
        if (n == 0) {
            dropClient(c, "connection closed", true);
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                dropClient(c, "connection closed", true);
            return;
        }
        c.lastReceive = now;
        if (c.http) {
            readHttp(c,
                     std::string_view(reinterpret_cast<const char *>(_readBuffer.data()),
                                      std::size_t(n)),
                     now);
        } else {
            try {
                c.handler.onDataRead(
                    std::span<const std::uint8_t>(_readBuffer.data(), std::size_t(n)));
            } catch (const std::exception &) {
                // A frame length that cannot be right: the stream cannot be followed further.
                {
                    std::lock_guard lock(_statsLock);
                    ++_stats.badFrames;
                }
                dropClient(c, "bad stream", false);
                return;
            }
        }
        // A read that does not fill the buffer has most likely emptied the socket, which saves a
        // recv() that would only return EAGAIN. Should more arrive, epoll reports it again.
        if (std::size_t(n) < _readBuffer.size())
            return;
    }
}

void LoadLoop::onPacket(Client &c, const Packet &packet) {
    switch (packet.actionID) {
    case ACTION_PING_PONG: {
        std::lock_guard lock(_statsLock);
        ++_stats.pongs;
        return;
    }
    case ACTION_OPERATION: {
        std::int64_t id = 0, result = 0;
        if (!packet.parameters || !intParameter(*packet.parameters, "$gi", id) ||
            !intParameter(*packet.parameters, "$r", result)) {
            std::lock_guard lock(_statsLock);
            ++_stats.strayAnswers;
            return;
        }
        answered(c, std::uint32_t(id), int(result), "result " + std::to_string(result), c.now);
        // Comes after answered(), which has just freed the place that the next request needs.
        pump(c, c.now);
        return;
    }
    case ACTION_EVENT: {
        std::shared_ptr<ITObject> params = packet.parameters && packet.parameters->containsKey("$p")
                                               ? packet.parameters->getTObject("$p")
                                               : nullptr;
        onEvent(c, params.get());
        return;
    }
    default:
        return;
    }
}

void LoadLoop::answered(Client &c, std::uint32_t id, int result, const std::string &status,
                        Clock::time_point now) {
    // Only an id sent in the last WINDOW and not answered yet is an answer of ours.
    std::uint64_t bit = std::uint64_t(1) << (id % 64);
    // The distance test tells apart ids that share a bit: with 70 sent, a late 6 would otherwise
    // pass for 70. It stands after id <= c.sent, so that the unsigned subtraction cannot wrap.
    bool known =
        id >= 1 && id <= c.sent && c.sent - id < std::uint32_t(WINDOW) && (c.inFlight & bit) != 0;
    std::lock_guard lock(_statsLock);
    if (!known) {
        ++_stats.strayAnswers;
        return;
    }
    c.inFlight &= ~bit;
    --c.outstanding;
    // With a rate, time spent waiting to be sent counts as latency, so a stalling server cannot
    // hide its delay by holding requests back. Without one, a single request is in flight and one
    // sendTime is enough.
    Clock::time_point from = _rate > 0 ? intended(c, id - 1) : c.sendTime;
    _stats.latency.record(microsBetween(from, now));
    ++_stats.answered;
    if (now < _end)
        ++_stats.answeredInRun;
    if (result != 0) {
        ++_stats.failed;
        _stats.error(status);
    }
}

void LoadLoop::onEvent(Client &c, const ITObject *params) {
    std::lock_guard lock(_statsLock);
    ++_stats.events;
    std::int64_t seq = 0;
    if (!_options.events || !params || !intParameter(*params, "seq", seq) || seq < 0)
        return;
    // After 10, a 13 has a gap of 2: two events are counted as lost, and the mask moves by 3, so
    // that bit 0 is 13 and bit 3 is 10. If 12 then arrives, bit 1 is clear, so it is late and one
    // loss is taken back. The first event sets the starting point and counts no loss.
    if (seq > c.lastSeq) {
        std::int64_t gap = seq - c.lastSeq - 1;
        if (c.lastSeq >= 0)
            _stats.eventsLost += std::uint64_t(gap); // until they turn up late
        // A gap of 63 would shift by 64, which is undefined for a 64-bit value, and none of the
        // old bits would remain anyway.
        c.seqSeen = gap >= 63 ? 0 : (c.seqSeen << (gap + 1));
        c.seqSeen |= 1;
        c.lastSeq = seq;
        return;
    }
    std::int64_t back = c.lastSeq - seq;
    // Events 64 or more behind have no bit, so they count as late even if they came before.
    std::uint64_t bit = back < 64 ? std::uint64_t(1) << back : 0;
    if (bit && (c.seqSeen & bit)) {
        ++_stats.eventsDuplicate;
    } else {
        ++_stats.eventsLate;
        if (_stats.eventsLost)
            --_stats.eventsLost;
        c.seqSeen |= bit;
    }
}

// One read can hold several answers or a part of one, so the reader is fed the new bytes once and
// then nothing, until it needs more.
void LoadLoop::readHttp(Client &c, std::string_view bytes, Clock::time_point now) {
    HttpAnswerReader &reader = *c.http;
    for (auto result = reader.feed(bytes); result != HttpAnswerReader::Result::NeedMore;
         result = reader.feed({})) {
        if (result == HttpAnswerReader::Result::Bad) {
            dropClient(c, ("bad HTTP answer: " + reader.error()).c_str(), false);
            return;
        }
        int status = reader.status();
        bool success = (status >= 200 && status <= 299) || status == 304;
        int code = 0;
        std::string text;
        if (!success) {
            // -1 marks a failure without a result from the server; `text` is the label it is
            // counted under.
            code = -1;
            text = "http " + std::to_string(status);
        } else {
            try {
                if (reader.body().empty())
                    throw std::runtime_error("empty body");
                ByteArray body(reinterpret_cast<const std::uint8_t *>(reader.body().data()),
                               reader.body().size());
                body.uncompress();
                auto answer = TObject::newFromBinaryData(body);
                std::int64_t r = 0;
                if (!intParameter(*answer, "$r", r))
                    throw std::runtime_error("no result");
                code = int(r);
                text = "result " + std::to_string(r);
            } catch (const std::exception &) {
                code = -1;
                text = "bad answer";
            }
        }
        // HTTP answers carry no id. pump() allows one request in flight, so this answer belongs to
        // the last one sent.
        answered(c, c.sent, code, text, now);
        if (reader.closes()) {
            // The server ends keep-alive: connect again and go on.
            {
                std::lock_guard lock(_statsLock);
                ++_stats.reconnects;
            }
            // answered() has already settled the request, so dropping the client here loses
            // nothing.
            dropClient(c, "connection closed", false);
            // A fresh reader, so that leftovers of the old connection do not mix with the new one.
            // `reader` refers to the object destroyed here and must not be used after this line.
            c.http = std::make_unique<HttpAnswerReader>();
            connect(c, now);
            return;
        }
        pump(c, now);
        if (!reader.hasMore())
            return;
    }
}

void LoadLoop::planOpenLoop(Clock::time_point now) {
    if (_rate <= 0 || now < _begin)
        return;
    auto last = std::min(now, _end);
    double due = std::chrono::duration<double>(last - _begin).count() * _rate;
    // Request 0 is due at the begin itself, hence the + 1: at a rate of 100, 250 ms in, requests 0
    // to 25 are due, which makes 26.
    std::uint64_t until = std::uint64_t(due) + 1;
    std::size_t n = _clients.size();
    for (; _planned < until; ++_planned) {
        // Requests go round the clients in order, so c.planned is this client's index for request
        // _planned, and intended() below gives that request's time.
        Client &c = *_clients[_planned % n];
        // A request that falls exactly on the end is no longer part of the run.
        if (intended(c, c.planned) >= _end)
            break;
        ++c.planned;
        if (c.state == Client::State::Closed) {
            // A client that is gone cannot send what was planned for it.
            std::lock_guard lock(_statsLock);
            ++_stats.lost;
            _stats.error("connection closed");
            // Raised along with `planned`, so that finish() does not count this request a second
            // time as not sent.
            ++c.sent;
            continue;
        }
        pump(c, now);
    }
}

// Does the timed work that no socket event triggers: connect timeouts, idle limits and pings. HTTP
// clients are left out of the last two, as they send no pings and may be silent between answers.
void LoadLoop::tick(Clock::time_point now) {
    for (auto &owned : _clients) {
        Client &c = *owned;
        if (c.state == Client::State::Connecting &&
            now - c.connectStart > std::chrono::milliseconds(CONNECT_TIMEOUT_MS)) {
            dropClient(c, "connect timed out", false);
            std::lock_guard lock(_statsLock);
            ++_stats.connectFailed;
            continue;
        }
        if (c.state != Client::State::Open || c.http)
            continue;
        if (now - c.lastReceive > std::chrono::milliseconds(IDLE_LIMIT_MS)) {
            {
                std::lock_guard lock(_statsLock);
                ++_stats.timedOut;
            }
            dropClient(c, "timed out", false);
            continue;
        }
        if (now >= c.nextPing) {
            // Counted from now and not from the missed time, so a late tick sends one ping and not
            // a burst.
            c.nextPing = now + std::chrono::milliseconds(PING_INTERVAL_MS);
            const auto &ping = _codec->ping();
            if (write(c, ping.data(), ping.size())) {
                std::lock_guard lock(_statsLock);
                ++_stats.pings;
            }
        }
    }
}

void LoadLoop::finish(Clock::time_point) {
    std::lock_guard lock(_statsLock);
    for (auto &owned : _clients) {
        Client &c = *owned;
        if (c.outstanding > 0) {
            _stats.lost += std::uint64_t(c.outstanding);
            _stats.error("unanswered", std::uint64_t(c.outstanding));
            // Cleared so that dropClient(), which run() calls next, does not book the same
            // requests again.
            c.outstanding = 0;
        }
        // Open loop: what was planned within the run but could not be sent (the window of
        // requests in flight was full all along) counts as unanswered too.
        if (c.planned > c.sent) {
            _stats.lost += c.planned - c.sent;
            _stats.error("not sent", c.planned - c.sent);
        }
    }
}

// The loop's thread. Each pass starts connects, picks up the start, plans requests, handles the
// end and the tick, and then sleeps in epoll_wait until the nearest of these is due or a socket is
// ready.
void LoadLoop::run() {
    std::vector<epoll_event> events(1024);
    auto nextTick = Clock::now();
    bool running = false, draining = false;
    Clock::time_point drainEnd;
    while (true) {
        auto now = Clock::now();
        if (!_connectDone) {
            startConnects(now);
            // Failed clients count as done too, so a server that refuses connections does not hold
            // up the start.
            if (_nextToConnect == _clients.size() && _connecting == 0)
                _connectDone = true;
        }
        if (!running && _started) {
            running = true;
            _begin = Clock::time_point(std::chrono::nanoseconds(_beginNs.load()));
            _end = Clock::time_point(std::chrono::nanoseconds(_endNs.load()));
        }
        if (running && !draining && now >= _begin) {
            if (_rate > 0) {
                // The last call can come after _end; it plans what fell due since the previous
                // pass, before draining begins.
                planOpenLoop(now);
            } else if (_planned == 0) {
                // Closed loop: the first request of every client when the run begins.
                _planned = 1;
                for (auto &c : _clients)
                    pump(*c, now);
            }
        }
        if (running && !draining && now >= _end) {
            draining = true;
            drainEnd = now + std::chrono::milliseconds(DRAIN_MS);
        }
        if (draining) {
            // Ends early once nothing is in flight. Until then answers still arrive, and with a
            // rate each of them can let a held-back request go out.
            bool quiet = std::all_of(_clients.begin(), _clients.end(),
                                     [](const auto &c) { return c->outstanding == 0; });
            if (quiet || now >= drainEnd)
                break;
        }
        if (now >= nextTick) {
            tick(now);
            nextTick = now + std::chrono::milliseconds(TICK_MS);
        }
        // Sleep until the next planned request, the next tick or the run's start or end.
        auto wake = nextTick;
        if (running && !draining) {
            wake = std::min(wake, now < _begin ? _begin : _end);
            if (_rate > 0 && now >= _begin)
                wake = std::min(wake, _begin + std::chrono::nanoseconds(
                                                   std::int64_t(double(_planned) * 1e9 / _rate)));
        }
        // start() does not wake epoll_wait, so the loop looks for _started about every millisecond
        // until the run begins.
        if (!running && _connectDone)
            wake = std::min(wake, now + std::chrono::milliseconds(1));
        auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
        // The wait is cut to whole milliseconds, so the loop wakes early and not late: with 0.7 ms
        // left the timeout is 0, and it polls until the moment comes.
        int timeout = waitMs <= 0 ? 0 : int(std::min<std::int64_t>(waitMs, TICK_MS));
        int n = ::epoll_wait(_epoll, events.data(), int(events.size()), timeout);
        // Read again because the wait may have taken long; latencies and receive times are
        // measured with it.
        now = Clock::now();
        for (int i = 0; i < n; ++i) {
            std::uint32_t index = events[std::size_t(i)].data.u32;
            if (index >= _clients.size())
                continue;
            Client &c = *_clients[index];
            std::uint32_t what = events[std::size_t(i)].events;
            if (c.state == Client::State::Connecting) {
                if (what & (EPOLLOUT | EPOLLERR | EPOLLHUP))
                    connectFinished(c, now);
                continue;
            }
            if (c.state != Client::State::Open)
                continue;
            // Errors and hang-ups go to readFrom() as well, where recv() reports them and the
            // client is dropped.
            if (what & (EPOLLIN | EPOLLERR | EPOLLHUP))
                readFrom(c, now);
            // readFrom() may have closed or reconnected the client, so its state is tested again
            // before flushing.
            if (c.state == Client::State::Open && (what & EPOLLOUT))
                flush(c);
        }
    }
    // Runs before the sockets are closed, so that requests without an answer are booked once; the
    // drops below then find nothing outstanding.
    finish(Clock::now());
    for (auto &c : _clients)
        if (c->state == Client::State::Open || c->state == Client::State::Connecting)
            dropClient(*c, "unanswered", false);
    _finished = true;
}

} // namespace velmor::wire
