#pragma once
// The development voice server: accepts the upload form of the voice client (text field "name",
// file field "post") at UPLOAD_PATH and serves the same bytes at DOWNLOAD_PREFIX + name.
//
// Files are kept in memory, the oldest dropped past MAX_FILES. Handlers run on httplib's worker
// threads; _mutex guards the store.

#include "devserver/HttpServerThread.h"

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace velmor::devserver {

class VoiceServer {
public:
    static constexpr const char *UPLOAD_PATH = "/voice/upload";
    static constexpr const char *DOWNLOAD_PREFIX = "/voice/";
    static constexpr std::size_t MAX_FILE_BYTES = 1u << 20;
    static constexpr std::size_t MAX_FILES = 1000;

    VoiceServer();
    ~VoiceServer();

    // Listens on loopback; port 0 picks a free port. Returns the bound port.
    int start(int port, const std::string &host = "127.0.0.1");
    void stop();

    // The addresses for the init configuration ("voice_upload_url", "voice_download_url").
    std::string uploadUrl() const;
    std::string downloadBase() const;

    std::size_t fileCount() const;
    // Download requests answered (found or not).
    int downloadCount() const { return _downloads; }

private:
    void handleUpload(const httplib::Request &request, httplib::Response &response);
    void handleDownload(const httplib::Request &request, httplib::Response &response);

    httplib::Server _server;
    HttpServerThread _thread;
    std::string _host;
    mutable std::mutex _mutex;
    std::map<std::string, std::string> _files;
    std::deque<std::string> _order;
    std::atomic<int> _downloads{0};
};

} // namespace velmor::devserver
