#include "social/CurlSignInHttp.h"

#include <curl/curl.h>

#include <map>
#include <mutex>

namespace velmor {
namespace {

std::once_flag curlInit;

size_t collectBody(char *data, size_t size, size_t count, void *target) {
    static_cast<std::string *>(target)->append(data, size * count);
    return size * count;
}

bool loopbackHost(const std::string &host) {
    return host == "localhost" || host == "[::1]" || host == "::1" || host.rfind("127.", 0) == 0;
}

HttpAnswer refused(const char *why) {
    HttpAnswer answer;
    answer.state = HttpAnswer::State::Error;
    answer.error = why;
    return answer;
}

} // namespace

CurlSignInHttp::CurlSignInHttp(Options options) : _options(std::move(options)) {
    std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    _multi = curl_multi_init();
    _thread = std::thread([this] { run(); });
}

CurlSignInHttp::~CurlSignInHttp() {
    {
        std::lock_guard guard(_lock);
        _stopping = true;
    }
    curl_multi_wakeup(static_cast<CURLM *>(_multi));
    _thread.join();
    curl_multi_cleanup(static_cast<CURLM *>(_multi));
}

bool CurlSignInHttp::allowedUrl(const std::string &url) {
    CURLU *parsed = curl_url();
    if (!parsed)
        return false;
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

void CurlSignInHttp::get(const std::string &url, Completion done) {
    auto job = std::make_unique<Job>();
    job->url = url;
    job->done = std::move(done);
    std::lock_guard guard(_lock);
    if (!allowedUrl(url)) {
        job->answer = refused("refused: only https, or http to a loopback host, is allowed");
        _finished.push_back(std::move(job));
        return;
    }
    _pending.push_back(std::move(job));
    curl_multi_wakeup(static_cast<CURLM *>(_multi));
}

void CurlSignInHttp::pump() {
    std::deque<std::unique_ptr<Job>> ready;
    {
        std::lock_guard guard(_lock);
        ready.swap(_finished);
    }
    for (auto &job : ready) {
        if (job->done)
            job->done(job->answer);
    }
}

void CurlSignInHttp::run() {
    auto *multi = static_cast<CURLM *>(_multi);
    std::map<CURL *, std::unique_ptr<Job>> active;
    for (;;) {
        std::deque<std::unique_ptr<Job>> incoming;
        {
            std::lock_guard guard(_lock);
            if (_stopping)
                break;
            incoming.swap(_pending);
        }
        for (auto &job : incoming) {
            CURL *easy = curl_easy_init();
            if (!easy) {
                job->answer = refused("could not create a request");
                std::lock_guard guard(_lock);
                _finished.push_back(std::move(job));
                continue;
            }
            curl_easy_setopt(easy, CURLOPT_URL, job->url.c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(_options.connectTimeout.count()));
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(_options.totalTimeout.count()));
            if (!_options.caFile.empty()) {
                curl_easy_setopt(easy, CURLOPT_CAINFO, _options.caFile.c_str());
            }
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collectBody);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &job->answer.body);
            curl_multi_add_handle(multi, easy);
            active.emplace(easy, std::move(job));
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL *easy = message->easy_handle;
            auto it = active.find(easy);
            if (it == active.end())
                continue;
            HttpAnswer &answer = it->second->answer;
            CURLcode result = message->data.result;
            if (result == CURLE_OK) {
                answer.state = HttpAnswer::State::Done;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
            } else {
                answer.state = result == CURLE_OPERATION_TIMEDOUT ? HttpAnswer::State::TimedOut
                                                                  : HttpAnswer::State::Error;
                // The generic text only: the detailed buffer may quote parts of the URL.
                answer.error = curl_easy_strerror(result);
            }
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            std::lock_guard guard(_lock);
            _finished.push_back(std::move(it->second));
            active.erase(it);
        }
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(POLL_TIMEOUT_MS), nullptr);
    }
    for (auto &[easy, job] : active) {
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
    }
}

} // namespace velmor
