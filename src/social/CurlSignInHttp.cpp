/*
 * Runs sign-in GET requests on an HTTP worker and hands their results back through a queue. get()
 * starts a request, its completion turns the response into an HttpAnswer and posts it, and pump()
 * drains the queue, which is where the caller's completion runs. Without calls to pump() no caller
 * hears of a result.
 */
#include "social/CurlSignInHttp.h"

namespace velmor {

CurlSignInHttp::CurlSignInHttp(Options options) : _options(std::move(options)) {}

// The worker stops first, so no answer arrives after the queue is gone.
CurlSignInHttp::~CurlSignInHttp() {
    _http.stop();
}

engine::TlsPolicy CurlSignInHttp::policy() const {
    engine::TlsPolicy tls;
    tls.plainHttp = engine::TlsPolicy::PlainHttp::LoopbackOnly;
    tls.caFile = _options.caFile;
    return tls;
}

bool CurlSignInHttp::allowedUrl(const std::string &url) {
    engine::TlsPolicy tls;
    // Must match the plainHttp rule in policy(), or this check and the requests made by get()
    // would disagree about a URL.
    tls.plainHttp = engine::TlsPolicy::PlainHttp::LoopbackOnly;
    return tls.allows(url);
}

void CurlSignInHttp::get(const std::string &url, Completion done) {
    engine::HttpRequest request;
    request.url = url;
    request.method = "GET";
    request.tls = policy();
    request.connectTimeoutMs = _options.connectTimeoutMs;
    request.timeoutMs = _options.totalTimeoutMs;
    _http.start(std::move(request),
                [finished = _finished, done = std::move(done)](engine::HttpResponse response) {
                    using End = engine::HttpResponse::End;
                    HttpAnswer answer;
                    answer.body = std::move(response.body);
                    // Only a Done end sets the status; after a timeout or error it keeps its
                    // default, so read the state first.
                    if (response.end == End::Done) {
                        answer.state = HttpAnswer::State::Done;
                        answer.status = response.status;
                    } else {
                        answer.state = response.end == End::TimedOut ? HttpAnswer::State::TimedOut
                                                                     : HttpAnswer::State::Error;
                        // The generic text only: the detailed one may quote parts of the URL.
                        answer.error = response.error;
                    }
                    // An empty done is allowed: the request still runs and its answer is dropped
                    // when drained.
                    finished->post([done, answer = std::move(answer)] {
                        if (done)
                            done(answer);
                    });
                });
}

void CurlSignInHttp::pump() {
    _finished->drain();
}

} // namespace velmor
