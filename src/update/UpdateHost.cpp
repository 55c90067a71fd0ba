/*
 * Keeps the registered host, which is not owned here, and the run-wide version record.
 */
#include "update/UpdateHost.h"

#include "update/Version.h"

namespace velmor {
namespace {
UpdateHost *currentHost = nullptr;
}

bool UpdateHost::HideSdk = false;

const std::shared_ptr<Version> &UpdateHost::AppVersion() {
    static const std::shared_ptr<Version> version =
        std::make_shared<Version>(Version::DEFAULT_TEXT);
    return version;
}

UpdateHost *UpdateHost::current() {
    return currentHost;
}

void UpdateHost::setCurrent(UpdateHost *host) {
    currentHost = host;
}

UpdateHost::~UpdateHost() {
    // A host destroyed after another was registered must not clear its successor.
    if (currentHost == this)
        currentHost = nullptr;
}

} // namespace velmor
