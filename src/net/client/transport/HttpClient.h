#pragma once
// The HTTP transport: every message is one POST whose body is a compressed binary object, run on
// a request thread of its own; results reach the owner on the main thread through the owner's
// queue. The time budget of a request runs on the engine's clock (NetManager::clock() unless one
// is given), so tests step it by hand; libcurl's own time-outs stay on the real clock.
//
// Threads: write() on the client's send thread starts a request thread; processEvent on the main
// thread. _lock guards the session text and the request list; the queue has its own. The
// destructor aborts the requests under way and joins their threads.

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/MainThreadQueue.h"

#include "net/client/transport/HttpService.h"
#include "net/client/transport/ISocketLayer.h"

namespace velmor::client {

class HttpClient : public ISocketLayer {
public:
    static constexpr int RESULT_OK = 0;
    static constexpr int RESULT_FAILED = 101;
    static constexpr int RESULT_TIMEOUT = 102;
    static constexpr int RESULT_BAD_ANSWER = 500;
    static constexpr int WAIT_STEP_MS = 100;
    static constexpr int RETRY_DELAY_MS = 200;
    static constexpr int AVERAGE_PING = 300;

    // clock: null for NetManager::clock().
    explicit HttpClient(std::string url, std::shared_ptr<engine::Clock> clock = nullptr);
    ~HttpClient() override;

    void connect(const std::string &, const std::string &) override {}
    void disconnect() override {}
    using ISocketLayer::processEvent;
    void processEvent(const engine::Deadline &deadline) override;
    void write(const std::shared_ptr<Message> &msg) override;
    ConnectionProtocol getProtocol() const override { return ConnectionProtocol::Web; }
    void setOnConnect(ConnectCallback) override {}
    void setOnEvent(EventCallback) override {}
    int getAveragePingTime() const override { return AVERAGE_PING; }
    std::string getSession() const override;
    void setSession(const std::string &session) override;
    engine::Clock &clock() const override { return *_clock; }
    // Requests whose thread has not yet handed its result to the queue: at 0, one processEvent
    // delivers everything this client will ever deliver for what was written so far.
    std::size_t requestsUnderWay() const;

private:
    struct Request {
        std::thread thread;
        std::atomic<bool> done{false};
        std::shared_ptr<HttpTransfer> transfer; // guarded by _lock
    };

    void runRequest(Request &request, std::shared_ptr<Message> msg, std::string session);
    int sendOnce(Request &request, Message &msg, const std::string &body, bool &retry);
    int readAnswer(HttpTransfer &transfer, Message &msg);
    void deliver(const std::shared_ptr<Message> &msg, int code);
    bool sleepUnlessClosing(int milliseconds);
    // Whole seconds of the clock since the tick.
    std::int64_t secondsSince(std::int64_t ticks) const;

    const std::shared_ptr<engine::Clock> _clock;
    std::string _url;
    std::string _session_id;
    mutable std::mutex _lock;
    std::condition_variable _closingSignal;
    bool _closing = false;
    engine::MainThreadQueue _actionQueue;
    std::list<Request> _requests;
};

} // namespace velmor::client
