/*
 * Keeps uploaded voice files in memory and hands the same bytes back over HTTP. The constructor
 * registers both routes, and start must run before the URL methods are used, since they combine
 * the host it stores with the thread's port. An upload is checked before the lock is taken, then
 * stored in _files under its name while _order remembers arrival; a download looks the name up
 * under the same lock.
 */
#include "devserver/VoiceServer.h"
#include "engine/Files.h"

namespace velmor::devserver {

namespace {
void fail(httplib::Response &response, int status, const std::string &reason) {
    response.status = status;
    response.set_content(reason + "\n", "text/plain");
}
} // namespace

VoiceServer::VoiceServer() : _thread(_server) {
    // The extra 64 KiB leaves room for the form's boundaries and part headers, so a file of
    // exactly 1 MiB still fits in the request.
    _server.set_payload_max_length(MAX_FILE_BYTES + 64 * 1024);
    _server.Post(UPLOAD_PATH, [this](const httplib::Request &request, httplib::Response &response) {
        handleUpload(request, response);
    });
    _server.Get(std::string(DOWNLOAD_PREFIX) + "(.+)",
                [this](const httplib::Request &request, httplib::Response &response) {
                    handleDownload(request, response);
                });
}

VoiceServer::~VoiceServer() {
    stop();
}

int VoiceServer::start(int port, const std::string &host) {
    _host = host;
    return _thread.start(port, host);
}

void VoiceServer::stop() {
    _thread.stop();
}

std::string VoiceServer::uploadUrl() const {
    return "http://" + _host + ":" + std::to_string(_thread.port()) + UPLOAD_PATH;
}

std::string VoiceServer::downloadBase() const {
    return "http://" + _host + ":" + std::to_string(_thread.port()) + DOWNLOAD_PREFIX;
}

std::size_t VoiceServer::fileCount() const {
    std::lock_guard lock(_mutex);
    return _files.size();
}

void VoiceServer::handleUpload(const httplib::Request &request, httplib::Response &response) {
    if (!request.is_multipart_form_data() || !request.has_file("name") || !request.has_file("post"))
        return fail(response, 400, "expected a multipart form with \"name\" and \"post\"");
    std::string name = request.get_file_value("name").content;
    httplib::MultipartFormData post = request.get_file_value("post");
    // The name becomes part of a download path; keep it one plain path segment.
    if (!engine::Files::isPlainName(name))
        return fail(response, 400, "invalid voice file name");
    if (post.content.size() > MAX_FILE_BYTES)
        return fail(response, 413, "voice file too large");

    std::lock_guard lock(_mutex);
    // Only a new name enters _order; a repeated upload replaces the bytes and keeps its old place.
    // Both containers thus hold the same names, and a 1001st name drops the first one.
    if (_files.insert_or_assign(name, std::move(post.content)).second)
        _order.push_back(name);
    while (_files.size() > MAX_FILES) {
        _files.erase(_order.front());
        _order.pop_front();
    }
    response.set_content("ok\n", "text/plain");
}

void VoiceServer::handleDownload(const httplib::Request &request, httplib::Response &response) {
    ++_downloads;
    std::string name = request.matches[1];
    std::lock_guard lock(_mutex);
    auto it = _files.find(name);
    if (it == _files.end())
        return fail(response, 404, "no voice file " + name);
    response.set_content(it->second, "application/octet-stream");
}

} // namespace velmor::devserver
