/*
 * Turns each POST into a shared HttpTransfer that the caller waits on while the engine's worker
 * runs the request. post() copies the current time-out into the request and hands the worker a
 * callback that holds its own reference, so the transfer outlives a caller that stops waiting. The
 * callback stores the results and then marks the end, which wakes waitFor().
 */
#include "net/client/transport/HttpService.h"

#include <chrono>

namespace velmor::client {
namespace {

// The end is set under the lock so that a waiter cannot test it, miss the change and then sleep
// through the signal.
void finish(HttpTransfer &t, HttpTransfer::End end) {
    {
        std::lock_guard lock(t.lock);
        t.end = end;
    }
    t.finishedSignal.notify_all();
}

} // namespace

bool HttpTransfer::waitFor(int milliseconds) {
    std::unique_lock guard(lock);
    // The condition is tested before sleeping and after each wake-up, so a transfer that has
    // already ended returns true at once, even with a wait of 0.
    return finishedSignal.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                   [this] { return end != End::None; });
}

// Never destroyed, so HTTP clients torn down late at exit still find it.
HttpService &HttpService::instance() {
    static HttpService *service = new HttpService;
    return *service;
}

HttpService::~HttpService() {
    applicationQuit();
}

void HttpService::configure(int maxConnectionsPerServer, int timeoutSeconds) {
    _http.setMaxConnectionsPerHost(maxConnectionsPerServer);
    std::lock_guard lock(_lock);
    _timeoutSeconds = timeoutSeconds;
}

void HttpService::setTimeouts(int seconds) {
    std::lock_guard lock(_lock);
    _timeoutSeconds = seconds;
}

std::shared_ptr<HttpTransfer> HttpService::post(const std::string &url, std::string body,
                                                std::size_t maxBody) {
    auto transfer = std::make_shared<HttpTransfer>();
    transfer->url = url;
    transfer->maxBody = maxBody;
    engine::HttpRequest request;
    request.maxBodyBytes = maxBody;
    request.url = url;
    request.method = "POST";
    request.body = std::move(body);
    request.headers = {"Content-Type: Content-Type"};
    request.tcpKeepAlive = true;
    {
        std::lock_guard lock(_lock);
        // Read under _lock and copied, so a later setTimeouts() affects new posts only; the
        // default of 10 seconds gives 10000 ms.
        request.connectTimeoutMs = _timeoutSeconds * 1000L;
        request.timeoutMs = _timeoutSeconds * 1000L;
        request.maxConnectionAgeSeconds = _timeoutSeconds;
    }
    // The id is set before the worker can end the transfer: abort() needs it, the end does not.
    std::lock_guard guard(transfer->lock);
    transfer->id = _http.start(std::move(request), [transfer](engine::HttpResponse answer) {
        using End = engine::HttpResponse::End;
        // An aborted transfer keeps its result fields at their defaults; only the end changes.
        if (answer.end == End::Aborted) {
            finish(*transfer, HttpTransfer::End::Aborted);
            return;
        }
        {
            // The results must be in place before finish() sets the end, since a waiter reads them
            // as soon as it sees one.
            std::lock_guard lock(transfer->lock);
            transfer->curlCode = answer.curlCode;
            transfer->connected = answer.connected;
            transfer->timedOut = answer.end == End::TimedOut;
            transfer->tooLarge = answer.tooLarge;
            transfer->statusText = std::move(answer.reason);
            transfer->body = std::move(answer.body);
            if (answer.end == End::Done)
                transfer->status = answer.status;
            else
                transfer->error = std::move(answer.error);
        }
        finish(*transfer,
               answer.end == End::Done ? HttpTransfer::End::Done : HttpTransfer::End::Failed);
    });
    return transfer;
}

void HttpService::abort(const std::shared_ptr<HttpTransfer> &transfer) {
    engine::HttpWorker::Id id;
    {
        std::lock_guard lock(transfer->lock);
        // Copied out so that the lock, which the completion also takes, is not held while calling
        // the worker.
        id = transfer->id;
    }
    _http.abort(id);
}

void HttpService::applicationQuit() {
    _http.stop();
}

} // namespace velmor::client
