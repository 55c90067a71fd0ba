#pragma once
// The content server of the boot check: serves a content tree made by `velmor-pack content`
// (its "server" folder, or the folder itself when it has none) below CONTENT_PREFIX, so that
// pack_url is "http://HOST:PORT/content". It also carries the init configuration server on the
// same port (the boot check reaches both through one loopback address), and the path controls
// and request log that tests use.
//
// Threads: httplib answers on its worker threads; the tree is only read.

#include "devserver/ConfigServer.h"
#include "devserver/HttpServerThread.h"
#include "devserver/RouteControls.h"

#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

namespace velmor::devserver {

class ContentServer {
public:
    static constexpr const char *CONTENT_PREFIX = "/content";
    static constexpr int DEFAULT_PORT = 37878;

    // `root` is the content tree; empty serves no files.
    explicit ContentServer(std::string root);
    ~ContentServer();
    ContentServer(const ContentServer &) = delete;
    ContentServer &operator=(const ContentServer &) = delete;

    // Listens on loopback; port 0 picks a free one. Returns the bound port.
    int start(int port, const std::string &host = "127.0.0.1");
    void stop();
    int port() const { return _thread.port(); }
    std::string baseUrl() const;
    // The pack_url of this server.
    std::string packUrl() const { return baseUrl() + CONTENT_PREFIX; }
    const std::string &root() const { return _root; }

    // Serves the init configuration (generated or read) from now on; until then its path
    // answers 404.
    ConfigServer &config(std::string text);
    ConfigServer *configServer() { return &_config; }

    RouteControls &controls() { return _controls; }

    // The versions a tree carries (one config/asset_configV.json each, V three numbers joined
    // by dots), oldest first; empty when the folder holds no such list.
    static std::vector<std::string> treeVersions(const std::string &root);
    // The newest of them, the one served by default; empty when there is none.
    static std::string treeVersion(const std::string &root);

private:
    void handleContent(const httplib::Request &request, httplib::Response &response);

    std::string _root;
    std::string _host = "127.0.0.1";
    httplib::Server _server;
    RouteControls _controls;
    ConfigServer _config;
    HttpServerThread _thread;
};

} // namespace velmor::devserver
