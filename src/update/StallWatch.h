#pragma once
// The boot check's stall rule for a download it polls once per frame: the request counts as
// stalled once its progress has not grown for longer than a limit. A slow download that keeps
// growing never stalls.

#include "engine/WebRequest.h"

namespace velmor {

class StallWatch {
public:
    StallWatch(const engine::WebRequest &request, double now, double limitSeconds)
        : _lastTime(now), _lastProgress(request.progress()), _limit(limitSeconds) {}

    // Call once per frame with the frame clock.
    bool stalled(const engine::WebRequest &request, double now) {
        if (request.progress() > _lastProgress) {
            _lastTime = now;
            _lastProgress = request.progress();
        }
        return now - _lastTime > _limit;
    }

private:
    double _lastTime;
    float _lastProgress;
    double _limit;
};

} // namespace velmor
