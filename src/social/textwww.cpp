/*
 * Sends one GET request for the address fixed at construction, waits in a task and picks the log
 * line by whether the error text is empty.
 */
#include "social/textwww.h"

#include "engine/Debug.h"
#include "engine/Downloader.h"
#include "social/SocialHost.h"

namespace velmor {

void textwww::start() {
    startTask(TestLink(_url));
}

engine::Task textwww::TestLink(std::string url) {
    engine::WebRequestPtr request = SocialHost::current().downloader().get(url);
    co_await *request;
    if (request->error().empty())
        engine::Debug::Log(REACHABLE + url);
    else
        engine::Debug::LogError(FAILED + request->error());
}

} // namespace velmor
