#include "net/client/transport/HttpService.h"

#include <chrono>
#include <curl/curl.h>
#include <unordered_map>

namespace velmor::client {
namespace {

struct Active {
    std::shared_ptr<HttpTransfer> transfer;
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
};

std::size_t onBody(char *data, std::size_t size, std::size_t count, void *user) {
    static_cast<HttpTransfer *>(user)->body.append(data, size * count);
    return size * count;
}

// Keeps the reason phrase of the status line ("HTTP/1.1 404 Not Found" -> "Not Found").
std::size_t onHeader(char *data, std::size_t size, std::size_t count, void *user) {
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        std::size_t first = line.find(' ');
        std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        std::string text = second == std::string::npos ? "" : line.substr(second + 1);
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
        static_cast<HttpTransfer *>(user)->statusText = text;
    }
    return size * count;
}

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
    std::lock_guard lock(_lock);
    _maxPerServer = maxConnectionsPerServer;
    _timeoutSeconds = timeoutSeconds;
}

void HttpService::setTimeouts(int seconds) {
    std::lock_guard lock(_lock);
    _timeoutSeconds = seconds;
}

void HttpService::ensureWorker() {
    if (!_multi) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        _multi = curl_multi_init();
    }
    if (_running)
        return;
    if (_worker.joinable())
        _worker.join();
    _running = true;
    _stopAll = false;
    _worker = std::thread([this] { run(); });
}

std::shared_ptr<HttpTransfer> HttpService::post(const std::string &url, std::string body) {
    auto transfer = std::make_shared<HttpTransfer>();
    transfer->url = url;
    transfer->requestBody = std::move(body);
    std::lock_guard lock(_lock);
    ensureWorker();
    _toAdd.push_back(transfer);
    curl_multi_wakeup(static_cast<CURLM *>(_multi));
    return transfer;
}

void HttpService::abort(const std::shared_ptr<HttpTransfer> &transfer) {
    std::lock_guard lock(_lock);
    if (!_running)
        return;
    _toAbort.push_back(transfer);
    curl_multi_wakeup(static_cast<CURLM *>(_multi));
}

void HttpService::applicationQuit() {
    std::thread worker;
    {
        std::lock_guard lock(_lock);
        if (!_running)
            return;
        _stopAll = true;
        curl_multi_wakeup(static_cast<CURLM *>(_multi));
        worker = std::move(_worker);
    }
    if (worker.joinable())
        worker.join();
}

void HttpService::run() {
    auto *multi = static_cast<CURLM *>(_multi);
    std::unordered_map<HttpTransfer *, Active> active;
    auto release = [&](Active &a) {
        curl_multi_remove_handle(multi, a.easy);
        curl_easy_cleanup(a.easy);
        curl_slist_free_all(a.headers);
    };
    while (true) {
        std::deque<std::shared_ptr<HttpTransfer>> adds, aborts;
        bool stop;
        int timeout;
        {
            std::lock_guard lock(_lock);
            adds.swap(_toAdd);
            aborts.swap(_toAbort);
            stop = _stopAll;
            timeout = _timeoutSeconds;
            curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                              static_cast<long>(_maxPerServer));
            if (stop)
                _running = false;
        }
        if (stop) {
            for (auto &t : adds)
                finish(*t, HttpTransfer::End::Aborted);
            for (auto &[ptr, a] : active) {
                release(a);
                finish(*a.transfer, HttpTransfer::End::Aborted);
            }
            return;
        }
        for (auto &t : adds) {
            Active a;
            a.transfer = t;
            a.easy = curl_easy_init();
            a.headers = curl_slist_append(nullptr, "Content-Type: Content-Type");
            a.headers = curl_slist_append(a.headers, "Expect:");
            curl_easy_setopt(a.easy, CURLOPT_URL, t->url.c_str());
            curl_easy_setopt(a.easy, CURLOPT_POST, 1L);
            curl_easy_setopt(a.easy, CURLOPT_POSTFIELDS, t->requestBody.data());
            curl_easy_setopt(a.easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(t->requestBody.size()));
            curl_easy_setopt(a.easy, CURLOPT_HTTPHEADER, a.headers);
            curl_easy_setopt(a.easy, CURLOPT_WRITEFUNCTION, onBody);
            curl_easy_setopt(a.easy, CURLOPT_WRITEDATA, t.get());
            curl_easy_setopt(a.easy, CURLOPT_HEADERFUNCTION, onHeader);
            curl_easy_setopt(a.easy, CURLOPT_HEADERDATA, t.get());
            curl_easy_setopt(a.easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(a.easy, CURLOPT_TCP_KEEPALIVE, 1L);
            curl_easy_setopt(a.easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout));
            curl_easy_setopt(a.easy, CURLOPT_TIMEOUT, static_cast<long>(timeout));
            curl_easy_setopt(a.easy, CURLOPT_MAXAGE_CONN, static_cast<long>(timeout));
            curl_easy_setopt(a.easy, CURLOPT_PRIVATE, t.get());
            curl_multi_add_handle(multi, a.easy);
            active.emplace(t.get(), a);
        }
        for (auto &t : aborts) {
            auto it = active.find(t.get());
            if (it == active.end())
                continue;
            release(it->second);
            finish(*t, HttpTransfer::End::Aborted);
            active.erase(it);
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            HttpTransfer *raw = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
            auto it = active.find(raw);
            if (it == active.end())
                continue;
            HttpTransfer &t = *it->second.transfer;
            CURLcode code = msg->data.result;
            curl_off_t connectTime = 0;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_CONNECT_TIME_T, &connectTime);
            {
                std::lock_guard lock(t.lock);
                t.curlCode = code;
                t.connected = connectTime > 0;
                t.timedOut = code == CURLE_OPERATION_TIMEDOUT;
                if (code == CURLE_OK)
                    curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &t.status);
                else
                    t.error = curl_easy_strerror(code);
            }
            auto transfer = it->second.transfer;
            release(it->second);
            active.erase(it);
            finish(*transfer,
                   code == CURLE_OK ? HttpTransfer::End::Done : HttpTransfer::End::Failed);
        }
        curl_multi_poll(multi, nullptr, 0, POLL_MS, nullptr);
    }
}

} // namespace velmor::client
