/*
 * Serves the files of a content tree over HTTP and finds out which versions a tree holds. A
 * request path is cut to a relative path, checked to stay inside the tree, joined to the root and
 * handed to the route controls, which send the answer. The configuration routes share the same
 * server and controls. Routes are registered in the constructor, before start lets the server
 * listen. The version functions are static and need only the folder.
 */
#include "devserver/ContentServer.h"

#include "engine/Files.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <optional>

namespace velmor::devserver {
namespace fs = std::filesystem;

namespace {

// The tree's served folder: its "server" folder when there is one.
std::string servedRoot(const std::string &root) {
    // With an error code, a missing or unreadable folder counts as not being a directory instead
    // of throwing.
    std::error_code ec;
    if (!root.empty() && fs::is_directory(fs::path(root) / "server", ec))
        return (fs::path(root) / "server").string();
    return root;
}

// A request path below the prefix as a safe relative path, or empty.
std::string relativePath(const std::string &path) {
    // The route pattern ensures that the path begins with the prefix, which substr relies on.
    // "/content/config/a.json" gives "config/a.json".
    std::string_view rest =
        std::string_view(path).substr(std::strlen(ContentServer::CONTENT_PREFIX));
    if (rest.empty() || rest.front() != '/')
        return {};
    rest.remove_prefix(1);
    return engine::Files::isInside(rest) ? std::string(rest) : std::string();
}

// "1.0.12" as its three numbers, so that versions sort by number, not by text.
std::optional<std::array<long, 3>> versionNumbers(const std::string &text) {
    // "1.0.12" gives {1, 0, 12}, which sorts after {1, 0, 9}; as text it would sort before. "1.0"
    // and "1.0.12b" are refused.
    std::array<long, 3> numbers{};
    size_t at = 0;
    for (size_t i = 0; i < numbers.size(); ++i) {
        size_t digits = 0;
        long value = 0;
        // At most nine digits are read, so the value fits a 32-bit long. A tenth digit is then
        // found where a dot or the end must be, and the text is refused.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 9) {
            value = value * 10 + (text[at++] - '0');
            ++digits;
        }
        if (digits == 0)
            return std::nullopt;
        numbers[i] = value;
        // Also steps over the dot, which is required after the first two numbers but not after the
        // third.
        if (i + 1 < numbers.size() && (at >= text.size() || text[at++] != '.'))
            return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;
    return numbers;
}

} // namespace

ContentServer::ContentServer(std::string root) : _root(servedRoot(root)), _thread(_server) {
    _server.Get(std::string(CONTENT_PREFIX) + "/.*",
                [this](const httplib::Request &request, httplib::Response &response) {
                    handleContent(request, response);
                });
    _config.registerOn(_server, _controls);
}

ContentServer::~ContentServer() {
    stop();
}

int ContentServer::start(int port, const std::string &host) {
    _host = host;
    return _thread.start(port, host);
}

void ContentServer::stop() {
    _controls.shutdown();
    _thread.stop();
}

std::string ContentServer::baseUrl() const {
    return "http://" + _host + ":" + std::to_string(port());
}

ConfigServer &ContentServer::config(std::string text) {
    _config.setText(std::move(text));
    return _config;
}

void ContentServer::handleContent(const httplib::Request &request, httplib::Response &response) {
    std::string relative = relativePath(request.path);
    std::error_code ec;
    fs::path file = fs::path(_root) / relative;
    // The root is tested on its own, because an empty one joined to a relative path would point
    // into the working directory.
    if (_root.empty() || relative.empty() || !fs::is_regular_file(file, ec)) {
        // The controls still apply, so a test can stall or fail a path that is not there.
        if (!_controls.stallOrFail(request, response))
            _controls.notFound(request, response);
        return;
    }
    // Opening can still fail after the check above, for instance when the file has just been
    // removed.
    auto body = BodySource::ofFile(file.string());
    if (!body)
        return _controls.notFound(request, response);
    if (file.extension() == ".json")
        body->contentType = "application/json";
    _controls.serve(request, response, std::move(*body));
}

std::vector<std::string> ContentServer::treeVersions(const std::string &root) {
    std::error_code ec;
    fs::path config = fs::path(servedRoot(root)) / "config";
    std::vector<std::pair<std::array<long, 3>, std::string>> found;
    // If the folder cannot be opened, the error code makes the loop run zero times and the result
    // is empty.
    for (const auto &entry : fs::directory_iterator(config, ec)) {
        std::string name = entry.path().filename().string();
        const std::string head = "asset_config", tail = ".json";
        // The name must be longer than head and tail together, so the version has at least one
        // character. "asset_config1.0.12.json" has 23 characters; less 12 and 5, that leaves the 6
        // of "1.0.12".
        if (name.size() <= head.size() + tail.size() || !name.starts_with(head) ||
            !name.ends_with(tail))
            continue;
        std::string version = name.substr(head.size(), name.size() - head.size() - tail.size());
        if (auto numbers = versionNumbers(version))
            found.emplace_back(*numbers, version);
    }
    // Pairs compare by numbers first; the text decides only between spellings such as "1.0.1" and
    // "1.0.01".
    std::sort(found.begin(), found.end());
    std::vector<std::string> versions;
    for (auto &[numbers, version] : found)
        versions.push_back(std::move(version));
    return versions;
}

std::string ContentServer::treeVersion(const std::string &root) {
    auto versions = treeVersions(root);
    return versions.empty() ? std::string() : versions.back();
}

} // namespace velmor::devserver
