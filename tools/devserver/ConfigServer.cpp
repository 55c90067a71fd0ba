/*
 * Builds or reads the init configuration text and answers HTTP requests for it and for its
 * signature. The text comes either from a stored string or from a function called for each
 * request. The setters and the request handlers meet only in the fields behind _mutex, and the
 * handlers work on copies taken under it. The handlers are put on the server by registerOn, and
 * the text may follow later.
 */
#include "devserver/ConfigServer.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velmor::devserver {

std::string ConfigServer::generate(const Options &options) {
    nlohmann::json platform = {{"version", options.version}};
    // Empty options leave their key out, rather than writing an empty string.
    if (!options.appUrl.empty())
        platform["appurl"] = options.appUrl;
    // A version "1.2.3" becomes the key "check1.2.3" with the value true.
    for (const auto &version : options.hideSdkVersions)
        platform["check" + version] = true;
    nlohmann::json config = {{"Android", platform}};
    if (!options.packUrl.empty())
        config["pack_url"] = options.packUrl;
    if (!options.voiceUploadUrl.empty())
        config["voice_upload_url"] = options.voiceUploadUrl;
    if (!options.voiceDownloadUrl.empty())
        config["voice_download_url"] = options.voiceDownloadUrl;
    return config.dump(2);
}

std::string ConfigServer::readFile(const std::string &path) {
    // Binary mode keeps the bytes as they are in the file, without line-end conversion.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the init configuration " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ConfigServer::text() const {
    std::function<std::string()> source;
    {
        std::lock_guard lock(_mutex);
        // A source function takes precedence over a stored text.
        if (!_source)
            return _text;
        // The function is copied and then called after the lock is released. A slow source thus
        // does not hold up other threads, and one that calls back into this object does not
        // deadlock on the mutex.
        source = _source;
    }
    return source();
}

void ConfigServer::setTextSource(std::function<std::string()> source) {
    std::lock_guard lock(_mutex);
    _source = std::move(source);
    _set = true;
}

void ConfigServer::setText(std::string text) {
    std::lock_guard lock(_mutex);
    _text = std::move(text);
    _set = true;
    _signature.reset();
}

void ConfigServer::setSignature(std::string signature) {
    std::lock_guard lock(_mutex);
    _signature = std::move(signature);
}

std::optional<std::string> ConfigServer::signature() const {
    std::lock_guard lock(_mutex);
    return _signature;
}

bool ConfigServer::hasText() const {
    std::lock_guard lock(_mutex);
    return _set;
}

void ConfigServer::registerOn(httplib::Server &server, RouteControls &controls) {
    // The handlers keep this object and the controls by reference, so both must outlive the
    // server's last request.
    server.Get(
        PATH, [this, &controls](const httplib::Request &request, httplib::Response &response) {
            if (!hasText()) {
                if (!controls.stallOrFail(request, response))
                    controls.notFound(request, response);
                return;
            }
            controls.serve(request, response, BodySource::ofText(text(), "application/json"));
        });
    server.Get(std::string(PATH) + ".sig",
               [this, &controls](const httplib::Request &request, httplib::Response &response) {
                   // A private copy, so it can be moved into the body below while the stored
                   // signature stays.
                   std::optional<std::string> sig = signature();
                   if (!sig) {
                       if (!controls.stallOrFail(request, response))
                           controls.notFound(request, response);
                       return;
                   }
                   controls.serve(request, response,
                                  BodySource::ofText(std::move(*sig), "application/octet-stream"));
               });
}

} // namespace velmor::devserver
