/*
 * Holds the state of one transfer between the producer that runs it and the main thread that uses
 * the result. The producer reports progress and fragments under _mutex and ends with finish(),
 * which stores the outcome, wakes the threads blocked in waitFinished() and posts the completion
 * to the main-thread queue. Only that posted work sets _done and runs the stored handlers, so
 * finished() can be true some time before isDone(). Callbacks are invoked with _mutex released,
 * which lets them call the locking getters.
 */
#include "engine/WebRequest.h"

#include "engine/Debug.h"

#include <algorithm>
#include <chrono>

namespace velmor::engine {

// Leaves fileName empty, which is what marks the part as a text field.
FormPart FormPart::text(std::string name, const std::string &value) {
    return FormPart{std::move(name), Bytes(value.begin(), value.end()), {}, {}};
}

FormPart FormPart::file(std::string name, Bytes data, std::string fileName,
                        std::string contentType) {
    return FormPart{std::move(name), std::move(data), std::move(fileName), std::move(contentType)};
}

std::string RequestOptions::effectiveMethod() const {
    if (!method.empty())
        return method;
    return (!body.empty() || !form.empty()) ? "POST" : "GET";
}

const char *requestEndName(RequestEnd end) {
    switch (end) {
    case RequestEnd::Pending:
        return "pending";
    case RequestEnd::Finished:
        return "finished";
    case RequestEnd::Failed:
        return "failed";
    case RequestEnd::ConnectionTimedOut:
        return "connection timed out";
    case RequestEnd::TimedOut:
        return "timed out";
    case RequestEnd::Aborted:
        return "aborted";
    }
    // Reached only by a value outside the enumeration. With no default case, compilers can still
    // warn when a new enumerator is not handled above.
    return "pending";
}

WebRequest::WebRequest(RequestOptions options, std::shared_ptr<MainThreadQueue> mainThread)
    : _options(std::move(options)), _mainThread(std::move(mainThread)) {}

bool WebRequest::isDone() const {
    return _done;
}

// Takes no lock, since _done and _doneHandlers belong to the main thread. A handler is either run
// here or stored for deliverDone(), not both.
void WebRequest::onDone(DoneHandler handler) {
    if (_done) {
        handler(*this);
        return;
    }
    _doneHandlers.push_back(std::move(handler));
}

bool WebRequest::finished() const {
    std::lock_guard lock(_mutex);
    return _finished;
}

bool WebRequest::waitFinished(double seconds) const {
    std::unique_lock lock(_mutex);
    // The predicate covers both spurious wake-ups and an end that came before the wait began, in
    // which case this returns true at once.
    return _finishedSignal.wait_for(lock, std::chrono::duration<double>(seconds),
                                    [this] { return _finished; });
}

float WebRequest::progress() const {
    std::lock_guard lock(_mutex);
    // A failed request keeps the progress it made: a bar must not jump to its end on a failure.
    if (_finished && _end == RequestEnd::Finished &&
        ((_status >= 200 && _status <= 299) || _status == 304))
        return 1.0f;
    auto received = static_cast<double>(_received);
    if (_total == 0) {
        // Approaches the ceiling without a known total: 1 MiB received gives 0.9 * 1/2 = 0.45, and
        // 3 MiB gives 0.9 * 3/4 = 0.675.
        return static_cast<float>(UNKNOWN_SIZE_CEILING * received /
                                  (received + UNKNOWN_SIZE_HALF_BYTES));
    }
    // Capped because the received count may exceed the total that was announced.
    return static_cast<float>(std::min(received / static_cast<double>(_total), 1.0));
}

float WebRequest::uploadProgress() const {
    std::lock_guard lock(_mutex);
    if (_finished)
        return 1.0f;
    if (_sendTotal == 0)
        return 0.0f;
    return static_cast<float>(static_cast<double>(_sent) / static_cast<double>(_sendTotal));
}

std::uint64_t WebRequest::bytesReceived() const {
    std::lock_guard lock(_mutex);
    return _received;
}

std::uint64_t WebRequest::resumedFrom() const {
    std::lock_guard lock(_mutex);
    return _resumedFrom;
}

bool WebRequest::writeFailed() const {
    std::lock_guard lock(_mutex);
    return _writeFailed;
}

void WebRequest::reportResumedFrom(std::uint64_t offset) {
    std::lock_guard lock(_mutex);
    _resumedFrom = offset;
}

void WebRequest::reportWriteFailed() {
    std::lock_guard lock(_mutex);
    _writeFailed = true;
}

RequestEnd WebRequest::end() const {
    std::lock_guard lock(_mutex);
    return _end;
}

std::string WebRequest::error() const {
    std::lock_guard lock(_mutex);
    return _error;
}

int WebRequest::statusCode() const {
    std::lock_guard lock(_mutex);
    return _status;
}

std::map<std::string, std::string> WebRequest::responseHeaders() const {
    std::lock_guard lock(_mutex);
    return _headers;
}

std::string WebRequest::responseHeader(const std::string &lowerCaseName) const {
    std::lock_guard lock(_mutex);
    auto it = _headers.find(lowerCaseName);
    return it == _headers.end() ? std::string() : it->second;
}

bool WebRequest::succeeded() const {
    std::lock_guard lock(_mutex);
    return _end == RequestEnd::Finished && ((_status >= 200 && _status <= 299) || _status == 304);
}

// The reference outlives the lock. That works because finish() writes _body once, before _finished
// turns true, and a later finish() returns without touching it. The reference is valid as long as
// the request exists; before the end, callers get the shared empty value.
const Bytes &WebRequest::bytes() const {
    static const Bytes empty;
    std::lock_guard lock(_mutex);
    return _finished ? _body : empty;
}

std::string WebRequest::text() const {
    const Bytes &b = bytes();
    return std::string(b.begin(), b.end());
}

void WebRequest::abort() {
    std::function<void()> wake;
    {
        std::lock_guard lock(_mutex);
        if (_finished)
            return;
        _abortRequested = true;
        // Copied so that it can be called after the lock is released: a wake-up that calls
        // abortRequested() would otherwise deadlock on _mutex. The copy may still run just after
        // finish() has cleared the member.
        wake = _wake;
    }
    if (wake)
        wake();
}

bool WebRequest::abortRequested() const {
    std::lock_guard lock(_mutex);
    return _abortRequested;
}

WaitAwaitable WebRequest::operator co_await() {
    auto self = shared_from_this();
    // The captured pointer keeps the request alive for as long as the condition is held.
    return until([self] { return self->isDone(); });
}

void WebRequest::setWakeUp(std::function<void()> wake) {
    std::lock_guard lock(_mutex);
    _wake = std::move(wake);
}

// Both values are absolute counts that replace the previous ones, not increments. A total of 0
// means the size is unknown.
void WebRequest::reportProgress(std::uint64_t received, std::uint64_t total) {
    std::lock_guard lock(_mutex);
    _received = received;
    _total = total;
}

void WebRequest::reportUploadProgress(std::uint64_t sent, std::uint64_t total) {
    std::lock_guard lock(_mutex);
    _sent = sent;
    _sendTotal = total;
}

void WebRequest::addFragment(const std::uint8_t *data, std::size_t size) {
    std::lock_guard lock(_mutex);
    // Copies the bytes, so the producer may reuse its buffer straight away.
    _pendingFragments.emplace_back(data, data + size);
}

void WebRequest::flushStream() {
    StreamReport report;
    {
        std::lock_guard lock(_mutex);
        // Nothing to report when no fragment is waiting and the received count is unchanged. A
        // changed count alone still produces a report, with an empty fragment list.
        if (_pendingFragments.empty() && _received == _reportedReceived)
            return;
        _reportedReceived = _received;
        report.received = _received;
        report.total = _total;
        // Swapping with the empty list takes the fragments out under the lock without copying
        // them, and each one is delivered in a single report.
        report.fragments.swap(_pendingFragments);
    }
    if (!_options.stream)
        return;
    deliverStream(std::move(report));
}

void WebRequest::deliverStream(StreamReport report) {
    auto queue = _mainThread.lock();
    if (!queue)
        return;
    auto self = shared_from_this();
    // The lambda is mutable so that onStream gets a modifiable report and can move the fragments
    // out. Holding self keeps the request alive until the work has run.
    queue->post([self, report = std::move(report)]() mutable {
        if (self->_options.onStream)
            self->_options.onStream(*self, report);
    });
}

// The first call decides the outcome; later ones return before changing the result or posting a
// second completion.
void WebRequest::finish(RequestEnd end, int statusCode, Bytes body, std::string error,
                        std::map<std::string, std::string> headers) {
    // Posts the remaining fragments before the completion is posted. It has to stay outside the
    // locked block below, because flushStream() locks the same non-recursive mutex.
    if (_options.stream)
        flushStream();
    {
        std::lock_guard lock(_mutex);
        if (_finished)
            return;
        _end = end;
        _status = statusCode;
        _body = _options.stream ? Bytes() : std::move(body);
        _error = std::move(error);
        _headers = std::move(headers);
        _finished = true;
        // Releases whatever the callback captured; from here on abort() returns early and does not
        // need it.
        _wake = nullptr;
    }
    _finishedSignal.notify_all();
    deliverDone();
}

void WebRequest::deliverDone() {
    auto queue = _mainThread.lock();
    if (!queue)
        return;
    auto self = shared_from_this();
    queue->post([self] {
        // Set before the handlers run, so a handler that calls onDone() again has the new one run
        // at once instead of stored in a list nobody will read again.
        self->_done = true;
        // Moved to a local so that the handlers, and any reference to the request they captured,
        // are released when this work ends.
        auto handlers = std::move(self->_doneHandlers);
        self->_doneHandlers.clear();
        for (auto &handler : handlers)
            handler(*self);
    });
}

} // namespace velmor::engine
