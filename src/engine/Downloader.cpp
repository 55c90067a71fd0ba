#include "engine/Downloader.h"

#include "engine/Paths.h"

namespace velmor::engine {

WebRequestPtr Downloader::get(std::string url, Headers headers) {
    RequestSpec spec;
    spec.url = std::move(url);
    spec.headers = std::move(headers);
    return send(std::move(spec));
}

WebRequestPtr Downloader::post(std::string url, Bytes body, Headers headers) {
    RequestSpec spec;
    spec.url = std::move(url);
    spec.method = "POST";
    spec.body = std::move(body);
    spec.headers = std::move(headers);
    return send(std::move(spec));
}

WebRequestPtr Downloader::postForm(std::string url, std::vector<FormPart> form, Headers headers) {
    RequestSpec spec;
    spec.url = std::move(url);
    spec.method = "POST";
    spec.form = std::move(form);
    spec.headers = std::move(headers);
    return send(std::move(spec));
}

WebRequestPtr Downloader::getStreamed(std::string url,
                                      std::function<void(WebRequest &, StreamReport &)> onStream) {
    RequestSpec spec;
    spec.url = std::move(url);
    spec.stream = true;
    spec.onStream = std::move(onStream);
    return send(std::move(spec));
}

std::string Downloader::builtinUrl(const std::string &relativePath) {
    std::string path = Paths::builtinPath();
    if (!relativePath.empty() && relativePath.front() != '/')
        path += '/';
    return "file://" + path + relativePath;
}

} // namespace velmor::engine
