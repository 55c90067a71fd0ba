#pragma once
// One request of the HTTP layer (HttpWorker) and its answer. Every limit a caller may need is a
// field here, so the downloader, the HTTP transport and the sign-in client differ only in the
// values they set, never in how libcurl is driven.
//
// The hooks run on the worker thread, one request at a time; they must not block.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velmor::engine {

// Which servers a request may reach and how they must prove who they are. Peer and host
// verification are always on; only the plain-http rule and the certificate store vary.
struct TlsPolicy {
    enum class PlainHttp {
        Anywhere,     // http to any host (a game server on the local network, a test server)
        LoopbackOnly, // http only to a loopback host, so secrets never cross a network in clear
    };
    PlainHttp plainHttp = PlainHttp::Anywhere;
    std::string caFile; // empty: the system's certificate store

    // Whether the URL may be requested under this policy: http or https only.
    bool allows(const std::string &url) const;
};

// One part of a multipart form: a text field when fileName is empty, a file field otherwise.
struct HttpFormPart {
    std::string name;
    std::string data;
    std::string fileName;
    std::string contentType;
};

struct HttpRequest {
    std::string url;
    // "GET", "POST", "HEAD" or any other verb; a body or a form with an empty method is a POST.
    std::string method;
    std::string body;
    std::vector<HttpFormPart> form;
    // Whole header lines, "Name: value", or "Name;" for an empty value. "Expect:" is always
    // sent: servers that do not answer "Expect: 100-continue" would stall every larger POST.
    std::vector<std::string> headers;
    TlsPolicy tls;
    std::string userAgent;
    bool followRedirects = false; // to http and https only, never to a file or another scheme
    long maxRedirects = 10;

    // Milliseconds; 0 means libcurl's default for the connect and no limit for the whole.
    long connectTimeoutMs = 0;
    long timeoutMs = 0;
    // A body longer than this ends the request as Failed with tooLarge set; 0 means no limit.
    std::uint64_t maxBodyBytes = 0;
    // Fewer than lowSpeedBytes a second for lowSpeedSeconds ends the request as TimedOut (a
    // stalled server); 0 turns the check off.
    long lowSpeedBytes = 0;
    long lowSpeedSeconds = 0;
    bool keepAlive = true;
    // Seconds an idle kept-alive connection may wait for reuse; 0 leaves libcurl's default.
    long maxConnectionAgeSeconds = 0;
    bool tcpKeepAlive = false;

    // Hooks, all optional. onBody takes the body instead of HttpResponse::body; false stops the
    // transfer (Failed). onHeaders sees each final response's status and headers (names lower
    // case) before its body; false stops the transfer. onProgress reports bytes so far. onTurn
    // runs every turn of the worker's loop; false aborts the request.
    std::function<bool(const char *data, std::size_t size)> onBody;
    std::function<bool(int status, const std::map<std::string, std::string> &headers)> onHeaders;
    std::function<void(std::uint64_t downNow, std::uint64_t downTotal, std::uint64_t upNow,
                       std::uint64_t upTotal)>
        onProgress;
    std::function<bool()> onTurn;
};

struct HttpResponse {
    enum class End {
        Done,     // the server answered; the status may still be an error status
        Failed,   // no complete answer: no connection, a refused URL, a body over its limit
        TimedOut, // the connect, the overall limit or the stall limit ran out
        Aborted,  // abort(), onTurn, or the worker stopping
    };
    End end = End::Failed;
    int curlCode = 0;
    long status = 0;
    std::string reason; // the reason phrase of the last status line ("Not Found")
    std::string body;
    std::map<std::string, std::string> headers; // of the last response, names lower case
    std::string error;      // libcurl's generic text of the failure; never quotes the URL
    std::string detail;     // libcurl's detailed text when it gave one (may quote the URL)
    bool connected = false; // whether a connection was established before the end
    bool tooLarge = false;  // the body went over maxBodyBytes
};

} // namespace velmor::engine
