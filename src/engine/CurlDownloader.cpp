#include "engine/CurlDownloader.h"

#include "engine/Debug.h"
#include "engine/ResumableFile.h"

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

// What one HTTP download keeps on the worker thread besides what the HTTP layer keeps.
struct Download {
    WebRequestPtr request;
    Bytes body;
    double lastStreamReport = 0;
    // Downloads into a file (RequestOptions::toFile).
    std::unique_ptr<ResumableFile> file;
    // Why the body was refused (a write error, a body over its limit, a part that does not fit).
    std::string refusal;
};

// A body beyond what a caller asked for would only fill memory or the disk.
constexpr size_t ERROR_BODY_LIMIT = 64 * 1024;

std::string tooLongText(std::uint64_t limit) {
    return "the body is longer than " + std::to_string(limit) + " bytes";
}

bool takeBody(Download &d, const char *data, size_t n) {
    auto *bytes = reinterpret_cast<const std::uint8_t *>(data);
    const RequestOptions &options = d.request->options();
    if (d.file && d.file->accepted()) {
        if (options.maxBodyBytes &&
            d.file->start() + d.file->written() + n > options.maxBodyBytes) {
            d.refusal = tooLongText(options.maxBodyBytes);
            return false;
        }
        if (!d.file->write(data, n, d.refusal)) {
            d.request->reportWriteFailed();
            return false;
        }
        return true;
    }
    if (d.file) {
        // An error answer of a file download: keep a bounded piece of it for the error text.
        size_t room = ERROR_BODY_LIMIT - std::min(ERROR_BODY_LIMIT, d.body.size());
        d.body.insert(d.body.end(), bytes, bytes + std::min(room, n));
        return true;
    }
    if (options.stream)
        d.request->addFragment(bytes, n);
    else
        d.body.insert(d.body.end(), bytes, bytes + n);
    return true;
}

long milliseconds(double seconds) {
    return seconds > 0 ? static_cast<long>(seconds * 1000) : 0;
}

// The HTTP layer's request for a download; false (with d.refusal) when it cannot start.
bool describe(const std::shared_ptr<Download> &d, HttpRequest &r) {
    const RequestOptions &options = d->request->options();
    r.url = options.url;
    r.method = options.effectiveMethod();
    r.followRedirects = true;
    r.maxRedirects = CurlDownloader::MAX_REDIRECTS;
    r.userAgent = "velmor-shell";
    r.connectTimeoutMs = milliseconds(options.connectTimeout);
    r.timeoutMs = milliseconds(options.timeout);
    if (options.stallTimeout > 0) {
        // Fewer than one byte a second for that long: nothing is coming.
        r.lowSpeedBytes = 1;
        r.lowSpeedSeconds = static_cast<long>(std::ceil(options.stallTimeout));
    }
    r.keepAlive = options.keepAlive;
    if (options.keepAliveIdle > 0)
        r.maxConnectionAgeSeconds = static_cast<long>(std::ceil(options.keepAliveIdle));
    // The whole limit even when resuming (a server may answer in full); takeBody holds a
    // continued part to what the file still has room for.
    r.maxBodyBytes = options.maxBodyBytes;
    if (!options.toFile.empty()) {
        d->file = std::make_unique<ResumableFile>();
        if (!d->file->open(options.toFile, options.url, options.resume, d->refusal)) {
            d->request->reportWriteFailed();
            return false;
        }
        if (d->file->resumeOffset() > 0) {
            r.headers.push_back("Range: bytes=" + std::to_string(d->file->resumeOffset()) + "-");
            r.headers.push_back("If-Range: " + d->file->validator());
        }
    }
    for (auto &[name, value] : options.headers)
        r.headers.push_back(value.empty() ? name + ";" : name + ": " + value);
    r.body.assign(options.body.begin(), options.body.end());
    for (const FormPart &part : options.form)
        r.form.push_back({part.name, std::string(part.data.begin(), part.data.end()), part.fileName,
                          part.contentType});

    Download *raw = d.get();
    r.onBody = [raw](const char *data, size_t n) { return takeBody(*raw, data, n); };
    r.onHeaders = [raw](int status, const std::map<std::string, std::string> &headers) {
        // The end of a final response's headers: a file download decides here what its body is.
        if (!raw->file)
            return true;
        if (!raw->file->begin(status, headers, raw->refusal)) {
            raw->request->reportWriteFailed();
            return false;
        }
        raw->request->reportResumedFrom(raw->file->start());
        return true;
    };
    r.onProgress = [raw](std::uint64_t downNow, std::uint64_t downTotal, std::uint64_t upNow,
                         std::uint64_t upTotal) {
        // A resumed download counts the bytes it already had, so progress covers the whole file.
        std::uint64_t had = raw->file && raw->file->accepted() ? raw->file->start() : 0;
        raw->request->reportProgress(had + downNow, downTotal > 0 ? had + downTotal : 0);
        raw->request->reportUploadProgress(upNow, upTotal);
    };
    r.onTurn = [raw] {
        if (raw->request->abortRequested())
            return false;
        double now = monotonicSeconds();
        if (raw->request->options().stream &&
            now - raw->lastStreamReport >= CurlDownloader::STREAM_REPORT_SECONDS) {
            raw->lastStreamReport = now;
            raw->request->flushStream();
        }
        return true;
    };
    return true;
}

void complete(Download &d, HttpResponse answer) {
    auto &request = *d.request;
    using End = HttpResponse::End;
    if (answer.end == End::Aborted) {
        request.finish(RequestEnd::Aborted, 0, {}, "Request aborted");
        return;
    }
    int status = static_cast<int>(answer.status);
    std::string text = !d.refusal.empty()       ? d.refusal
                       : answer.tooLarge        ? tooLongText(request.options().maxBodyBytes)
                       : !answer.detail.empty() ? answer.detail
                                                : answer.error;
    if (d.file) {
        std::string error;
        if (!d.file->finish(error) && answer.end == End::Done) {
            request.reportWriteFailed();
            request.finish(RequestEnd::Failed, status, {}, error, std::move(answer.headers));
            return;
        }
    }
    if (answer.end == End::Done) {
        std::string error;
        if (!((status >= 200 && status <= 299) || status == 304)) {
            error = answer.reason.empty() ? "HTTP " + std::to_string(status)
                                          : std::to_string(status) + " " + answer.reason;
        }
        request.finish(RequestEnd::Finished, status, std::move(d.body), std::move(error),
                       std::move(answer.headers));
        return;
    }
    RequestEnd end = RequestEnd::Failed;
    if (answer.end == End::TimedOut)
        end = answer.connected ? RequestEnd::TimedOut : RequestEnd::ConnectionTimedOut;
    request.finish(end, status, std::move(d.body), std::move(text), std::move(answer.headers));
}

} // namespace

struct CurlDownloader::Core {
    HttpWorker http{MAX_CONNECTIONS_PER_HOST};
    std::atomic<int> active{0};
};

CurlDownloader::CurlDownloader(std::shared_ptr<MainThreadQueue> mainThread)
    : _mainThread(std::move(mainThread)), _core(std::make_shared<Core>()) {}

// Ends what is under way as Aborted: the HTTP layer's worker stops with the core.
CurlDownloader::~CurlDownloader() {
    _core->http.stop();
}

WebRequestPtr CurlDownloader::send(RequestOptions options) {
    auto request = std::make_shared<WebRequest>(std::move(options), _mainThread);
    std::weak_ptr<Core> weak = _core;
    request->setWakeUp([weak] {
        if (auto core = weak.lock())
            core->http.wake();
    });
    ++_core->active;
    // Everything starts on the worker, in the order sent: file reads and file opens do not
    // block the caller.
    _core->http.post([weak, request](bool stopping) {
        auto core = weak.lock();
        std::string path;
        if (!core || stopping || request->abortRequested()) {
            request->finish(RequestEnd::Aborted, 0, {}, "Request aborted");
        } else if (localPath(request->url(), path)) {
            readLocalFile(*request, path);
        } else {
            auto d = std::make_shared<Download>();
            d->request = request;
            HttpRequest http;
            if (!describe(d, http)) {
                request->finish(RequestEnd::Failed, 0, {}, d->refusal);
            } else {
                core->http.start(std::move(http), [weak, d](HttpResponse answer) {
                    complete(*d, std::move(answer));
                    if (auto c = weak.lock())
                        --c->active;
                });
                return;
            }
        }
        if (core)
            --core->active;
    });
    return request;
}

int CurlDownloader::activeCount() const {
    return _core->active;
}

} // namespace velmor::engine
