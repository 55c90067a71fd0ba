#pragma once
// The engine's download object: starts web requests whose results reach the main thread.
//
// An interface so tests of other parts can complete requests by hand (WebRequest's producer side);
// CurlDownloader is the real one. Requests are started on the main thread.

#include "engine/WebRequest.h"

#include <string>
#include <utility>
#include <vector>

namespace velmor::engine {

class Downloader {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    virtual ~Downloader() = default;

    virtual WebRequestPtr send(RequestOptions options) = 0;

    WebRequestPtr get(std::string url, Headers headers = {});
    WebRequestPtr post(std::string url, Bytes body, Headers headers = {});
    WebRequestPtr postForm(std::string url, std::vector<FormPart> form, Headers headers = {});
    // A streamed GET: fragments and progress go to `onStream` on the main thread.
    WebRequestPtr getStreamed(std::string url,
                              std::function<void(WebRequest &, StreamReport &)> onStream);

    // The file:// address of a file packed with the application (under Paths::builtinPath()).
    static std::string builtinUrl(const std::string &relativePath);
};

} // namespace velmor::engine
