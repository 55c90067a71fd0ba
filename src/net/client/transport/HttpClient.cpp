/*
 * Sends each message as an HTTP POST and queues its result for the owner. write starts a thread in
 * runRequest, which builds the body once and calls sendOnce until it gets a final code; readAnswer
 * unpacks a finished transfer into the message, and deliver queues the callback for processEvent
 * to run. The request thread changes the message without a lock, so the owner should leave it
 * alone until the callback. _closing, guarded by _lock, stops new writes, retry pauses and
 * transfers when the client is destroyed.
 */
#include "net/client/transport/HttpClient.h"

#include <algorithm>
#include <cmath>

#include "net/client/NetManager.h"
#include "net/client/base/Clock.h"
#include "net/client/base/Logger.h"
#include "net/client/codec/ByteArray.h"
#include "net/client/data/TObject.h"

namespace velmor::client {

HttpClient::HttpClient(std::string url, std::shared_ptr<engine::Clock> clock)
    : _clock(clock ? std::move(clock) : NetManager::clock()), _url(std::move(url)) {}

std::int64_t HttpClient::secondsSince(std::int64_t ticks) const {
    return (nowTicks(*_clock) - ticks) / TICKS_PER_SECOND;
}

HttpClient::~HttpClient() {
    {
        std::lock_guard lock(_lock);
        // Set under the same lock in which sendOnce publishes its transfer, so a transfer is
        // aborted either by this loop or by sendOnce itself.
        _closing = true;
        for (auto &request : _requests)
            if (request.transfer)
                HttpService::instance().abort(request.transfer);
    }
    _closingSignal.notify_all();
    // Joined without _lock, because the request threads still take it in sendOnce and
    // sleepUnlessClosing; holding it here would deadlock.
    for (auto &request : _requests)
        if (request.thread.joinable())
            request.thread.join();
}

std::string HttpClient::getSession() const {
    std::lock_guard lock(_lock);
    return _session_id;
}

void HttpClient::setSession(const std::string &session) {
    std::lock_guard lock(_lock);
    _session_id = session;
}

void HttpClient::write(const std::shared_ptr<Message> &msg) {
    std::lock_guard lock(_lock);
    if (_closing)
        return;
    for (auto it = _requests.begin(); it != _requests.end();) {
        if (it->done) {
            // Joining under _lock cannot deadlock: done is the last thing runRequest sets, and the
            // thread takes no lock after it.
            it->thread.join();
            it = _requests.erase(it);
        } else {
            ++it;
        }
    }
    // The thread keeps a reference to this entry. A std::list leaves it valid while other entries
    // are added or erased.
    Request &request = _requests.emplace_back();
    request.thread = std::thread(
        [this, &request, msg, session = _session_id] { runRequest(request, msg, session); });
}

std::size_t HttpClient::requestsUnderWay() const {
    std::lock_guard lock(_lock);
    return static_cast<std::size_t>(std::count_if(
        _requests.begin(), _requests.end(), [](const Request &request) { return !request.done; }));
}

void HttpClient::processEvent(const engine::Deadline &deadline) {
    // Only what was queued before this call, and within the frame's budget.
    _actionQueue.drain(deadline);
}

bool HttpClient::sleepUnlessClosing(int milliseconds) {
    std::unique_lock lock(_lock);
    // Closing ends the wait early and gives false, which tells runRequest to give up the retry.
    return !_closingSignal.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                    [this] { return _closing; });
}

void HttpClient::runRequest(Request &request, std::shared_ptr<Message> msg, std::string session) {
    // Set once, before the first attempt, so all retries share one time budget.
    msg->lastTime = nowTicks(*_clock);
    int code = RESULT_BAD_ANSWER;
    try {
        // The text counts only when param is absent. A text that is empty or does not decode is
        // sent as an empty object.
        if (!msg->param && msg->useText) {
            std::shared_ptr<ITObject> param;
            if (msg->textParam && !msg->textParam->empty()) {
                try {
                    param = TObject::newFromJson(*msg->textParam);
                } catch (const std::exception &) {
                }
            }
            msg->param = param ? param : TObject::newInstance();
        }
        if (!msg->param)
            throw std::invalid_argument("A message without parameters can't be sent");
        auto body = TObject::newInstance();
        body->putString("$s", session);
        body->putInt("$v", NetManager::VERSION());
        body->putTObject("$p", msg->param);
        ByteArray bytes = body->toBinary();
        bytes.compress();
        std::string payload(bytes.bytes().begin(), bytes.bytes().end());
        bool retry = true;
        while (retry) {
            retry = false;
            code = sendOnce(request, *msg, payload, retry);
            if (retry && !sleepUnlessClosing(RETRY_DELAY_MS)) {
                retry = false;
                Logger::warn("Request Aborted!");
                code = RESULT_FAILED;
            }
        }
    } catch (const std::exception &e) {
        Logger::error("Error sending the request: ", e);
        code = RESULT_BAD_ANSWER;
    }
    // Posted before done is set; the other way round, requestsUnderWay() could report 0 while a
    // result was still missing from the queue.
    deliver(msg, code);
    request.done = true;
}

// Makes one attempt and sets retry just for a failed transfer that neither timed out nor grew too
// large, while budget remains.
int HttpClient::sendOnce(Request &request, Message &msg, const std::string &body, bool &retry) {
    auto transfer = HttpService::instance().post(_url + msg.command, body);
    {
        std::lock_guard lock(_lock);
        request.transfer = transfer;
        // The destructor may have passed this request before its transfer was stored, so the abort
        // is made up for here.
        if (_closing)
            HttpService::instance().abort(transfer);
    }
    const int budget = NetManager::TIMEOUT_TIME();
    // Steps of WAIT_STEP_MS, shorter when the clock asks for it (near the budget's end, or a clock
    // stepped by hand), never shorter than a millisecond.
    const double end = ticksToSeconds(msg.lastTime) + budget;
    auto step = [&] {
        // Rounded up to whole milliseconds, then limited: 0.0304 s gives 31 ms, 0.5 s gives 100
        // and 0 gives 1, which keeps the loop below from spinning.
        double slice = std::ceil(_clock->waitSlice(end) * 1000);
        return static_cast<int>(std::clamp(slice, 1.0, double(WAIT_STEP_MS)));
    };
    while (!transfer->waitFor(step())) {
        if (secondsSince(msg.lastTime) >= budget) {
            HttpService::instance().abort(transfer);
            // Gives the aborted transfer up to a second to end; the result is RESULT_TIMEOUT
            // either way.
            transfer->waitFor(1000);
            Logger::error("Processing the request Timed Out!");
            return RESULT_TIMEOUT;
        }
    }
    std::lock_guard guard(transfer->lock);
    switch (transfer->end) {
    case HttpTransfer::End::Done:
        return readAnswer(*transfer, msg);
    case HttpTransfer::End::Aborted:
        Logger::warn("Request Aborted!");
        return RESULT_FAILED;
    case HttpTransfer::End::Failed:
        if (transfer->tooLarge) {
            // Not a failure a retry could mend: the server answered, with too much.
            Logger::error("The answer is beyond the limit of " + std::to_string(transfer->maxBody) +
                          " bytes");
            // Swapping with an empty string releases the memory, which clear() need not do.
            std::string().swap(transfer->body);
            return RESULT_BAD_ANSWER;
        }
        if (transfer->timedOut) {
            // Without a connection the code is RESULT_FAILED; once connected, a time-out means the
            // answer was late and gives RESULT_TIMEOUT.
            if (!transfer->connected) {
                Logger::error("Connection Timed Out!");
                return RESULT_FAILED;
            }
            Logger::error("Processing the request Timed Out!");
            return RESULT_TIMEOUT;
        }
        if (secondsSince(msg.lastTime) < budget) {
            retry = true;
            return RESULT_FAILED;
        }
        Logger::error("Request Finished with Error! " +
                      (transfer->error.empty() ? std::string("No Exception")
                                               : transfer->error + "\n  at libcurl error " +
                                                     std::to_string(transfer->curlCode)));
        return RESULT_FAILED;
    case HttpTransfer::End::None:
        break;
    }
    return RESULT_BAD_ANSWER;
}

int HttpClient::readAnswer(HttpTransfer &transfer, Message &msg) {
    // A 304 passes this test, but with an empty body it still ends as RESULT_BAD_ANSWER below.
    bool success = (transfer.status >= 200 && transfer.status <= 299) || transfer.status == 304;
    if (!success) {
        Logger::error("Request finished Successfully, but the server sent an error. Status Code: " +
                      std::to_string(transfer.status) + "-" + transfer.statusText +
                      " Message: " + transfer.body);
        return RESULT_BAD_ANSWER;
    }
    if (transfer.body.empty())
        return RESULT_BAD_ANSWER;
    try {
        ByteArray bytes(reinterpret_cast<const std::uint8_t *>(transfer.body.data()),
                        transfer.body.size());
        bytes.uncompress();
        auto answer = TObject::newFromBinaryData(bytes);
        int result = answer->getInt("$r");
        // The server's own code goes to the owner unchanged, and the message keeps its request
        // parameters.
        if (result != 0)
            return result;
        auto param = answer->getTObject("$p");
        if (msg.useText) {
            // Required only in text mode; otherwise a missing "$p" gives a null param with
            // RESULT_OK.
            if (!param)
                throw std::invalid_argument("Success answer without \"$p\"");
            // Converted before param is replaced, so if this throws the message keeps both old
            // values.
            msg.textParam = param->toJson();
        }
        msg.param = param;
        return RESULT_OK;
    } catch (const std::exception &e) {
        Logger::error("Error reading the answer: ", e);
        return RESULT_BAD_ANSWER;
    }
}

void HttpClient::deliver(const std::shared_ptr<Message> &msg, int code) {
    if (!msg->callback)
        return;
    // The action holds the message itself and not this client, so the message lives until its
    // callback has run.
    _actionQueue.post([msg, code] {
        MessageResponse response{msg, code};
        msg->callback(response);
    });
}

} // namespace velmor::client
