#pragma once
// A diagnostic component: when it starts it probes whether a configuration server answers,
// logging "链接可访问: " + URL on success and, as an error, "访问失败: " + the request's error.
// The server address is given when the component is added; the path is fixed. The boot scene
// does not carry it.
//
// Main thread only.

#include "engine/Component.h"

#include <string>

namespace velmor {

class textwww : public engine::Component {
public:
    static constexpr const char *TEST_PATH = "/Plimo/config/init2_1_2.json";
    static constexpr const char *REACHABLE = "链接可访问: ";
    static constexpr const char *FAILED = "访问失败: ";

    // `server` is scheme, host and port, as "http://127.0.0.1:8080".
    explicit textwww(std::string server) : _url(std::move(server) + TEST_PATH) {}

    const std::string &url() const { return _url; }

    static engine::Task TestLink(std::string url);

protected:
    void start() override;

private:
    std::string _url;
};

} // namespace velmor
