#pragma once
// A frame loop with an application-like component hosting the tasks, the real download object
// and a SocialHost pointing at them, for the voice, picture and device tests.

#include "social/MediaFiles.h"

#include "engine/Component.h"
#include "engine/CurlDownloader.h"
#include "engine/FrameLoop.h"
#include "social/SocialHost.h"

#include "support/Wait.h"
#include <chrono>
#include <functional>
#include <thread>

namespace velmor::test {

class MediaHarness {
public:
    static constexpr std::chrono::seconds PUMP_LIMIT{10};

    explicit MediaHarness(std::shared_ptr<engine::Clock> clock = nullptr) : loop(std::move(clock)) {
        MediaFiles::dir();
        loop.setFast(true);
        host = &loop.scene().createGameObject("GameApplication").addComponent<engine::Component>();
        SocialHost social;
        social.tasks = host;
        social.downloads = &downloads;
        SocialHost::install(social);
    }
    ~MediaHarness() { SocialHost::install({}); }

    SocialHost &social() { return SocialHost::current(); }

    // Steps frames until `done` holds; false when it takes too long.
    bool pumpUntil(const std::function<bool()> &done) {
        return done() || test::pumpUntil([this] { loop.step(); }, done, PUMP_LIMIT);
    }
    // Steps until no task runs on the host any more.
    bool pumpTasks() {
        return pumpUntil([this] { return loop.tasks().runningCount() == 0; });
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            loop.step();
    }

    engine::FrameLoop loop;
    engine::CurlDownloader downloads{loop.mainThreadQueue()};
    engine::Component *host = nullptr;
};

} // namespace velmor::test
