/*
 * Runs HTTP transfers on one worker thread around a libcurl multi handle. Public calls queue
 * requests, jobs and abort ids in the shared Core under its lock and wake the multi handle.
 * Core::run() swaps those queues out each turn, turns permitted requests into Transfers, drives
 * them and hands finished ones to their completions. The libcurl callbacks fill a Transfer's
 * response and consult the request's hooks, and complete() settles how it ended. Where both locks
 * are needed, _threadLock is taken before the core's lock; hooks, jobs and completions run with
 * the core's lock released.
 */
#include "engine/HttpWorker.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <unordered_map>

namespace velmor::engine {
namespace {

// A hostile server may send any number of header lines; what is kept of them is bounded.
constexpr std::size_t MAX_HEADERS = 128;
constexpr std::size_t MAX_HEADER_LINE = 8 * 1024;
constexpr const char *REFUSED_TEXT = "refused: only https, or http to a loopback host, is allowed";

std::once_flag curlReady;

std::string lowerCase(std::string text) {
    // tolower() needs an unsigned char value, so bytes from 0x80 up are cast first; a signed char
    // would pass them as negative numbers.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(std::string_view text) {
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos)
        return {};
    std::size_t end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

bool loopbackHost(const std::string &host) {
    return host == "localhost" || host == "[::1]" || host == "::1" || host.rfind("127.", 0) == 0;
}

// What one request needs while libcurl works on it. libcurl keeps raw pointers to this object, its
// error buffer and its request body, so it lives on the heap and must not move after setUp().
struct Transfer {
    HttpWorker::Id id = 0;
    HttpRequest request;
    HttpWorker::Completion done;
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    curl_mime *mime = nullptr;
    HttpResponse response;
    char errorText[CURL_ERROR_SIZE] = {};
    int lineStatus = 0; // the status of the response whose headers are arriving
    // Counted apart from response.body, which stays empty when the request takes its body through
    // onBody.
    std::uint64_t received = 0;
    bool stoppedByHook = false;

    // The easy handle goes first, as it still refers to the form and the header list. It must have
    // left the multi handle by then.
    ~Transfer() {
        if (easy)
            curl_easy_cleanup(easy);
        if (mime)
            curl_mime_free(mime);
        if (headers)
            curl_slist_free_all(headers);
    }
};

// Returning a count other than n makes libcurl end the transfer with a write error; that is how
// the limit and the hook stop it. With a limit of 100 and 90 bytes received, a piece of 20 sets
// tooLarge and none of it is passed on. A limit of 0 means no limit.
std::size_t onBody(char *data, std::size_t size, std::size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    std::size_t n = size * count;
    std::uint64_t limit = t->request.maxBodyBytes;
    if (limit && t->received + n > limit) {
        t->response.tooLarge = true;
        return 0;
    }
    t->received += n;
    if (t->request.onBody) {
        if (!t->request.onBody(data, n)) {
            t->stoppedByHook = true;
            return 0;
        }
        return n;
    }
    t->response.body.append(data, n);
    return n;
}

// libcurl passes one header line per call, status lines and the closing blank line included. An
// overlong line is cut for parsing, yet the full n is returned, since a smaller count would end
// the transfer.
std::size_t onHeader(char *data, std::size_t size, std::size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    std::size_t n = size * count;
    std::string_view line(data, std::min(n, MAX_HEADER_LINE));
    auto &response = t->response;
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after a redirect or a 100 Continue) starts a new header set.
        response.headers.clear();
        std::size_t codeAt = line.find(' ');
        t->lineStatus = 0;
        // Reads the digits after the first space: "HTTP/1.1 200 OK" gives 200. The bound keeps a
        // long run of digits from overflowing: 12345 stops at 1234.
        for (std::size_t at = codeAt == line.npos ? line.size() : codeAt + 1;
             at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])) &&
             t->lineStatus < 1000;
             ++at)
            t->lineStatus = t->lineStatus * 10 + (line[at] - '0');
        std::size_t reasonAt = codeAt == line.npos ? codeAt : line.find(' ', codeAt + 1);
        response.reason = reasonAt == line.npos ? std::string() : trim(line.substr(reasonAt + 1));
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        // onHeaders hears of final answers, so 1xx answers and redirects that libcurl is to follow
        // are held back. A 302 without Location still reaches the hook.
        bool interim =
            t->lineStatus < 200 || (t->request.followRedirects && t->lineStatus >= 300 &&
                                    t->lineStatus < 400 && response.headers.count("location"));
        if (!interim && t->request.onHeaders &&
            !t->request.onHeaders(t->lineStatus, response.headers)) {
            t->stoppedByHook = true;
            return 0;
        }
        return n;
    }
    std::size_t colon = line.find(':');
    // Lower-case names let the "location" lookup above work however the server spells it; a
    // repeated name keeps its last value. Once 128 names are held, further lines are skipped and
    // the transfer goes on.
    if (colon != line.npos && response.headers.size() < MAX_HEADERS)
        response.headers[lowerCase(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    return n;
}

// libcurl gives each total before its current count, while the hook takes the current count first.
// The return value is fixed at 0, so this hook cannot stop a transfer.
int onProgress(void *user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
               curl_off_t upNow) {
    auto *t = static_cast<Transfer *>(user);
    if (t->request.onProgress)
        t->request.onProgress(
            static_cast<std::uint64_t>(downNow), static_cast<std::uint64_t>(downTotal),
            static_cast<std::uint64_t>(upNow), static_cast<std::uint64_t>(upTotal));
    return 0;
}

// Translates the request into options on a new easy handle, so nothing carries over from earlier
// requests; connections are still reused, because the multi handle holds them.
bool setUp(Transfer &t) {
    const HttpRequest &r = t.request;
    CURL *e = t.easy = curl_easy_init();
    if (!e)
        return false;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    // run() reads this pointer back to find the Transfer, as a finished message names just the
    // easy handle.
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorText);
    // Keeps libcurl from using signals for timeouts, which does not work in a process with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Only the web: neither the address nor a redirect may lead to a local file or another scheme.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!r.tls.caFile.empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, r.tls.caFile.c_str());
    if (r.followRedirects) {
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, r.maxRedirects);
    }
    if (!r.userAgent.empty())
        curl_easy_setopt(e, CURLOPT_USERAGENT, r.userAgent.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    if (r.onProgress) {
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    }
    // Negative values become 0, which means libcurl's default time for connecting and no limit for
    // the whole transfer.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::max(0L, r.connectTimeoutMs));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(0L, r.timeoutMs));
    if (r.lowSpeedBytes > 0 && r.lowSpeedSeconds > 0) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, r.lowSpeedBytes);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, r.lowSpeedSeconds);
    }
    // Lets libcurl refuse a body by its declared length before reading it; onBody covers answers
    // that declare none.
    if (r.maxBodyBytes)
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.maxBodyBytes));
    if (!r.keepAlive)
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    if (r.maxConnectionAgeSeconds > 0)
        curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, r.maxConnectionAgeSeconds);
    if (r.tcpKeepAlive)
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);

    // An empty Expect header stops libcurl from asking for a 100 Continue and waiting for it
    // before it sends a larger body.
    t.headers = curl_slist_append(t.headers, "Expect:");
    for (const std::string &line : r.headers)
        t.headers = curl_slist_append(t.headers, line.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);

    std::string method = r.method;
    if (method.empty())
        method = r.body.empty() && r.form.empty() ? "GET" : "POST";
    // A form wins over a body: when both are set, the body is not sent.
    if (!r.form.empty()) {
        t.mime = curl_mime_init(e);
        for (const HttpFormPart &part : r.form) {
            curl_mimepart *p = curl_mime_addpart(t.mime);
            curl_mime_name(p, part.name.c_str());
            curl_mime_data(p, part.data.data(), part.data.size());
            if (!part.fileName.empty())
                curl_mime_filename(p, part.fileName.c_str());
            if (!part.contentType.empty())
                curl_mime_type(p, part.contentType.c_str());
        }
        curl_easy_setopt(e, CURLOPT_MIMEPOST, t.mime);
        if (method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "POST" || !r.body.empty()) {
        // The body stays in the request, which lives as long as the transfer.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
        // POSTFIELDS implies POST; the custom request changes just the method word, as for a PUT
        // with a body.
        if (method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
        // HEAD needs NOBODY rather than a custom method word, or libcurl would wait for a body
        // that does not come.
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    return true;
}

// Must run while the easy handle exists, as it queries it. Done means that the transfer finished,
// whatever the HTTP status: a 404 ends as Done with status 404.
void complete(Transfer &t, CURLcode code) {
    HttpResponse &response = t.response;
    response.curlCode = code;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &response.status);
    curl_off_t connectTime = 0;
    curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connectTime);
    response.connected = connectTime > 0;
    if (code == CURLE_FILESIZE_EXCEEDED)
        response.tooLarge = true;
    if (code == CURLE_OK) {
        response.end = HttpResponse::End::Done;
        return;
    }
    // Connect, total and low-speed timeouts share one libcurl code, so they all end as TimedOut. A
    // stop by onBody or onHeaders arrives as a write error and ends as Failed.
    response.end =
        code == CURLE_OPERATION_TIMEDOUT ? HttpResponse::End::TimedOut : HttpResponse::End::Failed;
    response.error = curl_easy_strerror(code);
    response.detail = t.errorText;
}

HttpResponse ended(HttpResponse::End end, const char *error) {
    HttpResponse response;
    response.end = end;
    response.error = error;
    return response;
}

} // namespace

bool TlsPolicy::allows(const std::string &url) const {
    // Anywhere leaves the scheme to libcurl's protocol list (http and https only), which also
    // takes an address without a scheme as http.
    if (plainHttp == PlainHttp::Anywhere)
        return true;
    CURLU *parsed = curl_url();
    if (!parsed)
        return false;
    // Stays false on any parse failure, so an address without a scheme, such as
    // "example.invalid/list", is refused here.
    bool allowed = false;
    char *scheme = nullptr;
    char *host = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        std::string s = scheme;
        allowed = s == "https" || (s == "http" && loopbackHost(host));
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parsed);
    return allowed;
}

// State shared by the public calls and the worker thread, which holds its own reference to it.
struct HttpWorker::Core {
    struct Entry {
        Queued queued;
        std::function<void(bool stopping)> job; // set: a job, not a request
    };

    std::mutex lock;
    // Made once and kept across a stop and restart. Other threads may only call
    // curl_multi_wakeup() on it; the rest of its use belongs to the worker.
    CURLM *multi = nullptr;
    std::deque<Entry> incoming;
    std::vector<Id> aborts;
    bool running = false;
    bool stopping = false;
    int maxPerHost = DEFAULT_CONNECTIONS_PER_HOST;
    // Starts at 1, so the 0 in a job's empty Queued never matches a request.
    Id nextId = 1;
    std::atomic<int> active{0};
    std::thread::id workerId;

    // Under `lock`. The multi handle holds a pair of descriptors for its wake-up, so it is made
    // on the first request, not by a worker that is never used.
    CURLM *readyMulti() {
        if (!multi)
            multi = curl_multi_init();
        return multi;
    }
    void run();
};

// One turn takes the queues, starts fresh entries, applies aborts, asks the onTurn hooks, lets
// libcurl work, reports finished transfers and then waits. `transfers` is local to this thread and
// needs no lock.
void HttpWorker::Core::run() {
    std::unordered_map<Id, std::unique_ptr<Transfer>> transfers;
    auto finish = [this](HttpWorker::Completion &done, HttpResponse response) {
        // Counted out first, so whoever the completion wakes sees the request gone.
        --active;
        if (done)
            done(std::move(response));
    };
    // Takes a transfer out of libcurl and the map and returns its ownership, so it outlives its
    // own completion. The reference t stays valid while the returned pointer is held.
    auto drop = [&](Transfer &t) {
        curl_multi_remove_handle(multi, t.easy);
        auto owned = std::move(transfers.at(t.id));
        transfers.erase(t.id);
        return owned;
    };
    for (;;) {
        std::deque<Entry> fresh;
        std::vector<Id> stopNow;
        bool stop;
        {
            // Held for the swap alone: hooks and completions may call start() or abort(), which
            // take this same mutex.
            std::lock_guard guard(lock);
            fresh.swap(incoming);
            stopNow.swap(aborts);
            stop = stopping;
            curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(maxPerHost));
            // Cleared in the same locked step as the last swap, so an entry queued later finds no
            // running worker and is left for the next one.
            if (stop)
                running = false;
        }
        if (stop) {
            for (auto &[id, t] : transfers) {
                curl_multi_remove_handle(multi, t->easy);
                finish(t->done, ended(HttpResponse::End::Aborted, "Request aborted"));
            }
            transfers.clear();
            for (auto &entry : fresh) {
                if (entry.job) {
                    entry.job(true);
                    continue;
                }
                finish(entry.queued.done, ended(HttpResponse::End::Aborted, "Request aborted"));
            }
            return;
        }
        for (auto &entry : fresh) {
            // Jobs run inline, so a slow one holds up every transfer until it returns.
            if (entry.job) {
                entry.job(false);
                continue;
            }
            Queued &q = entry.queued;
            if (!q.request.tls.allows(q.request.url)) {
                finish(q.done, ended(HttpResponse::End::Failed, REFUSED_TEXT));
                continue;
            }
            auto t = std::make_unique<Transfer>();
            t->id = q.id;
            t->request = std::move(q.request);
            t->done = std::move(q.done);
            if (!setUp(*t)) {
                finish(t->done, ended(HttpResponse::End::Failed, "Cannot create a transfer"));
                continue;
            }
            curl_multi_add_handle(multi, t->easy);
            transfers.emplace(t->id, std::move(t));
        }
        // Comes after the fresh entries, so a request started and aborted within one turn is found
        // here. Ids that have already ended are skipped.
        for (Id id : stopNow) {
            auto it = transfers.find(id);
            if (it == transfers.end())
                continue;
            auto owned = drop(*it->second);
            finish(owned->done, ended(HttpResponse::End::Aborted, "Request aborted"));
        }
        // Collected first, because dropping a transfer inside the loop would invalidate its
        // iterator.
        std::vector<Transfer *> refused;
        for (auto &[id, t] : transfers)
            if (t->request.onTurn && !t->request.onTurn())
                refused.push_back(t.get());
        for (Transfer *t : refused) {
            auto owned = drop(*t);
            finish(owned->done, ended(HttpResponse::End::Aborted, "Request aborted"));
        }
        // Hides the member of the same name; this one is libcurl's count of unfinished transfers
        // and is not used further.
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            Transfer *t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            // The result is read before drop(), as removing the handle from the multi handle
            // invalidates msg.
            complete(*t, msg->data.result);
            auto owned = drop(*t);
            finish(owned->done, std::move(owned->response));
        }
        // Returns early on socket activity or a wake-up. A wake-up sent before the poll begins is
        // remembered, so news queued during this turn does not wait out the 100 ms.
        curl_multi_poll(multi, nullptr, 0, POLL_MILLISECONDS, nullptr);
    }
}

HttpWorker::HttpWorker(int maxConnectionsPerHost) : _core(std::make_shared<Core>()) {
    // Global set-up has to happen once per process, before any other libcurl call, however many
    // workers are made.
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    _core->maxPerHost = maxConnectionsPerHost;
}

HttpWorker::~HttpWorker() {
    stop();
    // The worker has been joined by now, so nothing else uses the multi handle.
    if (_core->multi)
        curl_multi_cleanup(_core->multi);
}

// Starts a worker unless one is running. The state is checked again under _threadLock, since
// another caller may have started one in between.
void HttpWorker::ensureWorker() {
    {
        // On the worker itself (a completion starting more) the worker is running; taking the
        // thread lock there could wait on a stop() that waits on this very thread.
        std::lock_guard guard(_core->lock);
        if (_core->running && std::this_thread::get_id() == _core->workerId)
            return;
    }
    std::lock_guard threads(_threadLock);
    {
        std::lock_guard guard(_core->lock);
        if (_core->running)
            return;
    }
    // Assigning to a thread that is still joinable would terminate the program.
    if (_worker.joinable())
        _worker.join();
    // Held until workerId is written: run() begins by taking this lock, so no completion can
    // compare against an old id.
    std::lock_guard guard(_core->lock);
    _core->running = true;
    _core->stopping = false;
    _worker = std::thread([core = _core] { core->run(); });
    _core->workerId = _worker.get_id();
}

HttpWorker::Id HttpWorker::start(HttpRequest request, Completion done) {
    Id id;
    {
        std::lock_guard guard(_core->lock);
        id = _core->nextId++;
        // Queueing here could leave this thread waiting in ensureWorker() for the _threadLock that
        // stop() holds while it joins this very thread.
        if (_core->stopping && std::this_thread::get_id() == _core->workerId) {
            // A completion of the stopping worker asked for more: there is no worker to run it.
            ++_core->active;
        } else {
            ++_core->active;
            _core->incoming.push_back({Queued{id, std::move(request), std::move(done)}, {}});
            curl_multi_wakeup(_core->readyMulti());
            done = nullptr;
        }
    }
    // Still set only when the request was not queued. The completion then runs outside the lock,
    // before start() returns the id.
    if (done) {
        --_core->active;
        done(ended(HttpResponse::End::Aborted, "Request aborted"));
        return id;
    }
    ensureWorker();
    return id;
}

// Only records the id; the worker does the removal, so the completion may still come with a normal
// result if the transfer finishes first.
void HttpWorker::abort(Id id) {
    std::lock_guard guard(_core->lock);
    if (!_core->running)
        return;
    _core->aborts.push_back(id);
    curl_multi_wakeup(_core->multi);
}

void HttpWorker::post(std::function<void(bool stopping)> job) {
    {
        std::lock_guard guard(_core->lock);
        _core->incoming.push_back({Queued{}, std::move(job)});
        curl_multi_wakeup(_core->readyMulti());
    }
    ensureWorker();
}

void HttpWorker::wake() {
    std::lock_guard guard(_core->lock);
    if (_core->running)
        curl_multi_wakeup(_core->multi);
}

// Takes effect when run() next takes the lock, as nothing is woken here. libcurl reads 0 as no
// limit.
void HttpWorker::setMaxConnectionsPerHost(int count) {
    std::lock_guard guard(_core->lock);
    _core->maxPerHost = count;
}

// Holds _threadLock through the join, so a start() on another thread waits in ensureWorker() and
// then gets a new worker. A call from the worker itself would wait for its own end.
void HttpWorker::stop() {
    std::lock_guard threads(_threadLock);
    {
        std::lock_guard guard(_core->lock);
        if (!_core->running && !_worker.joinable())
            return;
        _core->stopping = true;
        curl_multi_wakeup(_core->multi);
    }
    if (_worker.joinable())
        _worker.join();
    std::lock_guard guard(_core->lock);
    _core->stopping = false;
}

// Counts requests still queued as well as those in transfer, but not jobs.
int HttpWorker::activeCount() const {
    return _core->active;
}

} // namespace velmor::engine
