/*
 * Each request helper fills a RequestOptions and passes it to the virtual send(), so an
 * implementation has a single entry point to supply. Fields that a helper does not set keep the
 * defaults of RequestOptions.
 */
#include "engine/Downloader.h"

#include "engine/Paths.h"

namespace velmor::engine {

WebRequestPtr Downloader::get(std::string url, Headers headers) {
    RequestOptions options;
    options.url = std::move(url);
    options.headers = std::move(headers);
    return send(std::move(options));
}

WebRequestPtr Downloader::post(std::string url, Bytes body, Headers headers) {
    RequestOptions options;
    options.url = std::move(url);
    options.method = "POST";
    options.body = std::move(body);
    options.headers = std::move(headers);
    return send(std::move(options));
}

WebRequestPtr Downloader::postForm(std::string url, std::vector<FormPart> form, Headers headers) {
    RequestOptions options;
    options.url = std::move(url);
    options.method = "POST";
    options.form = std::move(form);
    options.headers = std::move(headers);
    return send(std::move(options));
}

WebRequestPtr Downloader::getStreamed(std::string url,
                                      std::function<void(WebRequest &, StreamReport &)> onStream) {
    RequestOptions options;
    options.url = std::move(url);
    options.stream = true;
    // The streamed request replaces the ordinary timeout and body limit with the stream ones; both
    // must be set before send() takes the options.
    options.timeout = RequestOptions::DEFAULT_STREAM_TIMEOUT;
    options.maxBodyBytes = RequestOptions::DEFAULT_MAX_STREAM_BODY;
    options.onStream = std::move(onStream);
    return send(std::move(options));
}

std::string Downloader::builtinUrl(const std::string &relativePath) {
    std::string path = Paths::builtinPath();
    if (!relativePath.empty() && relativePath.front() != '/')
        path += '/';
    return "file://" + path + relativePath;
}

} // namespace velmor::engine
