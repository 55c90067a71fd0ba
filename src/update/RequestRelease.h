#pragma once
// Holds a web request for one step of the update flow and releases it on every way out: a
// request that has not ended by then is aborted, so a stalled download stops using the network.

#include "engine/WebRequest.h"

#include <utility>

namespace velmor {

class RequestRelease {
public:
    explicit RequestRelease(engine::WebRequestPtr request) : _request(std::move(request)) {}
    ~RequestRelease() { release(); }
    RequestRelease(const RequestRelease &) = delete;
    RequestRelease &operator=(const RequestRelease &) = delete;

    engine::WebRequest *operator->() const { return _request.get(); }
    engine::WebRequest &operator*() const { return *_request; }
    const engine::WebRequestPtr &get() const { return _request; }

    void release() {
        if (_request && !_request->finished())
            _request->abort();
        _request.reset();
    }

private:
    engine::WebRequestPtr _request;
};

} // namespace velmor
