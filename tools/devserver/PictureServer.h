#pragma once
// The development share-picture server: GET SHARE_PATH?nick=<base64 of UTF-8>&uid=<id> answers
// a JPEG picture that shows the nick, the uid and a QR code of the uid, WIDTH x HEIGHT pixels.
//
// Handlers run on httplib's worker threads and share nothing but the served count.

#include "devserver/HttpServerThread.h"

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::devserver {

class PictureServer {
public:
    static constexpr const char *SHARE_PATH = "/share";
    static constexpr int WIDTH = 600;
    static constexpr int HEIGHT = 900;
    static constexpr int JPEG_QUALITY = 90;
    static constexpr std::size_t MAX_NICK_BYTES = 256;
    static constexpr std::size_t MAX_UID_BYTES = 64;

    PictureServer();
    ~PictureServer();

    int start(int port, const std::string &host = "127.0.0.1");
    void stop();

    // The `url` scripts pass to QRCodePicture.Take.
    std::string shareUrl() const;
    int servedCount() const { return _served; }

    // The JPEG bytes of the share picture of (nick, uid).
    static std::vector<std::uint8_t> render(const std::string &nick, const std::string &uid);
    // Standard base64 with padding; empty on malformed input.
    static std::optional<std::string> decodeBase64(std::string text);

private:
    void handleShare(const httplib::Request &request, httplib::Response &response);

    httplib::Server _server;
    HttpServerThread _thread;
    std::string _host;
    std::atomic<int> _served{0};
};

} // namespace velmor::devserver
