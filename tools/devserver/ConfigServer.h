#pragma once
// The init configuration the boot check fetches from "/Plimo/config/init2_1.json": taken from a
// file as it stands, or generated from the content server's address and the server version:
//   {"pack_url": ..., "Android": {"version": V, "appurl": ..., "checkX.Y.Z": true...},
//    "voice_upload_url": ..., "voice_download_url": ...}
// The text can be replaced while the server runs (tests).
//
// Threads: text() is read on httplib's worker threads and setText() may run on any thread;
// _mutex guards the text.

#include "devserver/RouteControls.h"

#include <httplib.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmor::devserver {

class ConfigServer {
public:
    static constexpr const char *PATH = "/Plimo/config/init2_1.json";

    struct Options {
        std::string version = "1.0.0";
        std::string packUrl;
        std::string appUrl;
        // Client versions that run with HideSdk set ("check" + version: true).
        std::vector<std::string> hideSdkVersions;
        std::string voiceUploadUrl, voiceDownloadUrl;
    };

    static std::string generate(const Options &options);
    // Throws std::runtime_error when the file cannot be read.
    static std::string readFile(const std::string &path);

    ConfigServer() = default;
    explicit ConfigServer(std::string text) : _text(std::move(text)), _set(true) {}

    std::string text() const;
    void setText(std::string text);
    // The text made afresh for every request (a tree that grows new releases while served).
    void setTextSource(std::function<std::string()> source);
    // False until a text was given; PATH answers 404 until then.
    bool hasText() const;
    // The detached signature served at PATH + ".sig" (the raw 64 bytes); none answers 404.
    // A new text drops the signature of the old one.
    void setSignature(std::string signature);
    std::optional<std::string> signature() const;

    // Answers PATH on the server under the controls. Call before the server listens: httplib's
    // route table is not guarded.
    void registerOn(httplib::Server &server, RouteControls &controls);

private:
    mutable std::mutex _mutex;
    std::string _text;
    std::function<std::string()> _source;
    bool _set = false;
    std::optional<std::string> _signature;
};

} // namespace velmor::devserver
