/*
 * Keeps one process-wide host record, empty until installed; install() overwrites it in place, so
 * references obtained earlier from current() see the new members.
 */
#include "social/SocialHost.h"

#include <stdexcept>

namespace velmor {

SocialHost &SocialHost::current() {
    static SocialHost host;
    return host;
}

void SocialHost::install(SocialHost host) {
    current() = std::move(host);
}

engine::Component &SocialHost::taskHost() const {
    if (!tasks)
        throw std::runtime_error("no application component to run the task on");
    return *tasks;
}

engine::Downloader &SocialHost::downloader() const {
    if (!downloads)
        throw std::runtime_error("no download object");
    return *downloads;
}

} // namespace velmor
