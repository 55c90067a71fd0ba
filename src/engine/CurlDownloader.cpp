#include "engine/CurlDownloader.h"

#include "engine/Debug.h"
#include "engine/ResumableFile.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <vector>

namespace velmor::engine {
namespace {

constexpr std::size_t FILE_FRAGMENT_SIZE = 64 * 1024;

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string lowerCase(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string &text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// A file:// address or an absolute path names a local file; the path is taken literally.
bool localPath(const std::string &url, std::string &path) {
    static const std::string scheme = "file://";
    if (url.compare(0, scheme.size(), scheme) == 0) {
        path = url.substr(scheme.size());
        if (path.compare(0, 9, "localhost") == 0)
            path = path.substr(9);
        return true;
    }
    if (!url.empty() && url.front() == '/') {
        path = url;
        return true;
    }
    return false;
}

void readLocalFile(WebRequest &request, const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        request.finish(RequestEnd::Failed, 0, {}, "Cannot read file " + path);
        return;
    }
    Bytes body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        request.finish(RequestEnd::Failed, 0, {}, "Cannot read file " + path);
        return;
    }
    request.reportProgress(body.size(), body.size());
    if (request.options().stream) {
        for (size_t at = 0; at < body.size(); at += FILE_FRAGMENT_SIZE) {
            request.addFragment(body.data() + at, std::min(FILE_FRAGMENT_SIZE, body.size() - at));
        }
    }
    request.finish(RequestEnd::Finished, 200, std::move(body), {});
}

struct Transfer {
    WebRequestPtr request;
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    curl_mime *mime = nullptr;
    Bytes body;
    std::map<std::string, std::string> responseHeaders;
    std::string reason;
    char errorText[CURL_ERROR_SIZE] = {};
    double lastStreamReport = 0;
    int status = 0;
    // Downloads into a file (RequestOptions::toFile).
    std::unique_ptr<ResumableFile> file;
    // Why the body was refused (a write error, a body over its limit, a part that does not fit).
    std::string refusal;

    ~Transfer() {
        if (easy)
            curl_easy_cleanup(easy);
        if (mime)
            curl_mime_free(mime);
        if (headers)
            curl_slist_free_all(headers);
    }
};

// A body beyond what a caller asked for would only fill memory or the disk.
constexpr size_t ERROR_BODY_LIMIT = 64 * 1024;

size_t onBody(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    size_t n = size * count;
    auto *bytes = reinterpret_cast<const std::uint8_t *>(data);
    const RequestOptions &options = t->request->options();
    if (t->file && t->file->accepted()) {
        if (options.maxBodyBytes &&
            t->file->start() + t->file->written() + n > options.maxBodyBytes) {
            t->refusal =
                "the body is longer than " + std::to_string(options.maxBodyBytes) + " bytes";
            return 0;
        }
        if (!t->file->write(data, n, t->refusal)) {
            t->request->reportWriteFailed();
            return 0;
        }
        return n;
    }
    if (t->file) {
        // An error answer of a file download: keep a bounded piece of it for the error text.
        size_t room = ERROR_BODY_LIMIT - std::min(ERROR_BODY_LIMIT, t->body.size());
        t->body.insert(t->body.end(), bytes, bytes + std::min(room, n));
        return n;
    }
    if (options.maxBodyBytes && t->body.size() + n > options.maxBodyBytes) {
        t->refusal = "the body is longer than " + std::to_string(options.maxBodyBytes) + " bytes";
        return 0;
    }
    if (options.stream) {
        t->request->addFragment(bytes, n);
    } else {
        t->body.insert(t->body.end(), bytes, bytes + n);
    }
    return n;
}

size_t onHeader(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    size_t n = size * count;
    std::string line(data, n);
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new status line (after a redirect or a 100 Continue) starts a new header set.
        t->responseHeaders.clear();
        size_t codeAt = line.find(' ');
        t->status = codeAt == std::string::npos ? 0 : std::atoi(line.c_str() + codeAt + 1);
        size_t reasonAt = codeAt == std::string::npos ? codeAt : line.find(' ', codeAt + 1);
        t->reason = reasonAt == std::string::npos ? std::string() : trim(line.substr(reasonAt + 1));
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        // The end of one response's headers: a file download decides here what its body is.
        bool interim = t->status < 200 || (t->status >= 300 && t->status < 400 &&
                                           t->responseHeaders.count("location"));
        if (t->file && !interim) {
            if (!t->file->begin(t->status, t->responseHeaders, t->refusal)) {
                t->request->reportWriteFailed();
                return 0;
            }
            t->request->reportResumedFrom(t->file->start());
        }
        return n;
    }
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
        t->responseHeaders[lowerCase(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    return n;
}

int onProgress(void *user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
               curl_off_t upNow) {
    auto *t = static_cast<Transfer *>(user);
    // A resumed download counts the bytes it already had, so progress covers the whole file.
    std::uint64_t had = t->file && t->file->accepted() ? t->file->start() : 0;
    t->request->reportProgress(had + static_cast<std::uint64_t>(downNow),
                               downTotal > 0 ? had + static_cast<std::uint64_t>(downTotal) : 0);
    t->request->reportUploadProgress(static_cast<std::uint64_t>(upNow),
                                     static_cast<std::uint64_t>(upTotal));
    return 0;
}

long milliseconds(double seconds) {
    return seconds > 0 ? static_cast<long>(seconds * 1000) : 0;
}

} // namespace

struct CurlDownloader::Core {
    std::mutex mutex;
    CURLM *multi = nullptr;
    std::vector<WebRequestPtr> incoming;
    bool stopping = false;
    std::atomic<int> active{0};

    void wake() {
        std::lock_guard lock(mutex);
        if (multi)
            curl_multi_wakeup(multi);
    }
};

namespace {

using Core = CurlDownloader::Core;

std::unique_ptr<Transfer> startTransfer(WebRequestPtr request) {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    const RequestOptions &options = t->request->options();
    CURL *e = t->easy = curl_easy_init();
    if (!e)
        return nullptr;
    curl_easy_setopt(e, CURLOPT_URL, options.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Only the web: a redirect must never lead to a local file or another protocol.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, CurlDownloader::MAX_REDIRECTS);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "velmor-shell");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(options.connectTimeout));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, milliseconds(options.timeout));
    if (options.stallTimeout > 0) {
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(std::ceil(options.stallTimeout)));
    }
    if (!options.keepAlive)
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    if (options.keepAliveIdle > 0) {
        curl_easy_setopt(e, CURLOPT_MAXAGE_CONN,
                         static_cast<long>(std::ceil(options.keepAliveIdle)));
    }

    if (options.maxBodyBytes)
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(options.maxBodyBytes));

    // Servers that do not answer "Expect: 100-continue" would stall every larger POST.
    t->headers = curl_slist_append(t->headers, "Expect:");
    if (!options.toFile.empty()) {
        t->file = std::make_unique<ResumableFile>();
        if (!t->file->open(options.toFile, options.url, options.resume, t->refusal)) {
            t->request->reportWriteFailed();
            return t;
        }
        if (t->file->resumeOffset() > 0) {
            std::string range = "Range: bytes=" + std::to_string(t->file->resumeOffset()) + "-";
            std::string ifRange = "If-Range: " + t->file->validator();
            t->headers = curl_slist_append(t->headers, range.c_str());
            t->headers = curl_slist_append(t->headers, ifRange.c_str());
        }
    }
    for (auto &[name, value] : options.headers) {
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        t->headers = curl_slist_append(t->headers, line.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

    std::string method = options.effectiveMethod();
    if (!options.form.empty()) {
        t->mime = curl_mime_init(e);
        for (auto &part : options.form) {
            curl_mimepart *p = curl_mime_addpart(t->mime);
            curl_mime_name(p, part.name.c_str());
            curl_mime_data(p, reinterpret_cast<const char *>(part.data.data()), part.data.size());
            if (!part.fileName.empty())
                curl_mime_filename(p, part.fileName.c_str());
            if (!part.contentType.empty())
                curl_mime_type(p, part.contentType.c_str());
        }
        curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
        if (method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "POST" || !options.body.empty()) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(options.body.size()));
        curl_easy_setopt(
            e, CURLOPT_COPYPOSTFIELDS,
            options.body.empty() ? "" : reinterpret_cast<const char *>(options.body.data()));
        if (method != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    return t;
}

void completeTransfer(Transfer &t, CURLcode code) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    std::string text = !t.refusal.empty() ? t.refusal
                       : t.errorText[0]   ? t.errorText
                                          : curl_easy_strerror(code);
    if (code == CURLE_FILESIZE_EXCEEDED && t.refusal.empty())
        text = "the body is longer than " + std::to_string(t.request->options().maxBodyBytes) +
               " bytes";
    auto &request = *t.request;
    if (t.file) {
        std::string error;
        if (!t.file->finish(error) && code == CURLE_OK) {
            request.reportWriteFailed();
            request.finish(RequestEnd::Failed, static_cast<int>(status), {}, error,
                           std::move(t.responseHeaders));
            return;
        }
    }
    if (code == CURLE_OK) {
        int s = static_cast<int>(status);
        std::string error;
        if (!((s >= 200 && s <= 299) || s == 304)) {
            error =
                t.reason.empty() ? "HTTP " + std::to_string(s) : std::to_string(s) + " " + t.reason;
        }
        request.finish(RequestEnd::Finished, s, std::move(t.body), std::move(error),
                       std::move(t.responseHeaders));
        return;
    }
    RequestEnd end = RequestEnd::Failed;
    if (code == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t connectTime = 0;
        curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connectTime);
        end = connectTime == 0 ? RequestEnd::ConnectionTimedOut : RequestEnd::TimedOut;
    }
    request.finish(end, static_cast<int>(status), std::move(t.body), std::move(text),
                   std::move(t.responseHeaders));
}

void runWorker(std::shared_ptr<Core> core) {
    std::vector<std::unique_ptr<Transfer>> transfers;
    auto remove = [&](Transfer *t) {
        curl_multi_remove_handle(core->multi, t->easy);
        std::erase_if(transfers, [t](const auto &p) { return p.get() == t; });
        --core->active;
    };
    for (;;) {
        std::vector<WebRequestPtr> fresh;
        {
            std::lock_guard lock(core->mutex);
            if (core->stopping)
                break;
            fresh.swap(core->incoming);
        }
        for (auto &request : fresh) {
            std::string path;
            if (request->abortRequested()) {
                request->finish(RequestEnd::Aborted, 0, {}, "Request aborted");
                --core->active;
            } else if (localPath(request->url(), path)) {
                readLocalFile(*request, path);
                --core->active;
            } else if (auto t = startTransfer(request); t && !t->refusal.empty()) {
                request->finish(RequestEnd::Failed, 0, {}, t->refusal);
                --core->active;
            } else if (t) {
                curl_multi_add_handle(core->multi, t->easy);
                transfers.push_back(std::move(t));
            } else {
                request->finish(RequestEnd::Failed, 0, {}, "Cannot create a transfer");
                --core->active;
            }
        }
        for (size_t i = 0; i < transfers.size();) {
            Transfer *t = transfers[i].get();
            if (t->request->abortRequested()) {
                t->request->finish(RequestEnd::Aborted, 0, {}, "Request aborted");
                remove(t);
            } else {
                ++i;
            }
        }
        int running = 0;
        curl_multi_perform(core->multi, &running);
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(core->multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            Transfer *t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            CURLcode code = msg->data.result;
            completeTransfer(*t, code);
            remove(t);
        }
        double now = monotonicSeconds();
        for (auto &t : transfers) {
            if (t->request->options().stream &&
                now - t->lastStreamReport >= CurlDownloader::STREAM_REPORT_SECONDS) {
                t->lastStreamReport = now;
                t->request->flushStream();
            }
        }
        curl_multi_poll(core->multi, nullptr, 0, CurlDownloader::POLL_MILLISECONDS, nullptr);
    }
    for (auto &t : transfers) {
        curl_multi_remove_handle(core->multi, t->easy);
        t->request->finish(RequestEnd::Aborted, 0, {}, "Request aborted");
    }
    transfers.clear();
    std::vector<WebRequestPtr> unstarted;
    {
        std::lock_guard lock(core->mutex);
        unstarted.swap(core->incoming);
        curl_multi_cleanup(core->multi);
        core->multi = nullptr;
    }
    for (auto &request : unstarted)
        request->finish(RequestEnd::Aborted, 0, {}, "Request aborted");
    core->active = 0;
}

} // namespace

CurlDownloader::CurlDownloader(std::shared_ptr<MainThreadQueue> mainThread)
    : _mainThread(std::move(mainThread)), _core(std::make_shared<Core>()) {
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    _core->multi = curl_multi_init();
    curl_multi_setopt(_core->multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(MAX_CONNECTIONS_PER_HOST));
    _worker = std::thread(runWorker, _core);
}

CurlDownloader::~CurlDownloader() {
    {
        std::lock_guard lock(_core->mutex);
        _core->stopping = true;
        if (_core->multi)
            curl_multi_wakeup(_core->multi);
    }
    _worker.join();
}

WebRequestPtr CurlDownloader::send(RequestOptions options) {
    auto request = std::make_shared<WebRequest>(std::move(options), _mainThread);
    std::weak_ptr<Core> core = _core;
    request->setWakeUp([core] {
        if (auto c = core.lock())
            c->wake();
    });
    {
        std::lock_guard lock(_core->mutex);
        if (_core->stopping || !_core->multi) {
            request->finish(RequestEnd::Aborted, 0, {}, "Request aborted");
            return request;
        }
        ++_core->active;
        _core->incoming.push_back(request);
        curl_multi_wakeup(_core->multi);
    }
    return request;
}

int CurlDownloader::activeCount() const {
    return _core->active;
}

} // namespace velmor::engine
