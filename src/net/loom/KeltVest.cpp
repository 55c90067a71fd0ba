#include "net/loom/KeltVest.h"

#include <mutex>

#include "engine/Debug.h"
#include "net/client/base/Logger.h"
#include "net/loom/LoopbackForwarder.h"

namespace velmor::loom {
namespace {

// The proxy is one per process, as the vendor's SDK is on the device.
struct ProxyService {
    // The forwarder's threads log until it stops, which at exit is in this object's destructor:
    // the logger's own state is made first so that it is destroyed after.
    ProxyService() { client::Logger::hasLoggerPrint(); }

    std::mutex lock;
    ProxyProvision provision;
    LoopbackForwarder forwarder;
};

ProxyService &service() {
    static ProxyService s;
    return s;
}

// Compares without stopping at the first difference, so the time taken says nothing about
// how much of a wrong key was right.
bool sameKey(const std::string &given, const std::string &expected) {
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ expected[i % (expected.size() + 1)]);
    return diff == 0;
}

} // namespace

int KeltVest::Start(const std::string &key) {
    engine::Debug::LogError(START_MARKER);
    auto &s = service();
    std::vector<ProxyRoute> routes;
    {
        std::lock_guard lock(s.lock);
        if (!s.provision.startKey.empty() && !sameKey(key, s.provision.startKey)) {
            engine::Debug::LogError("KeltVest.Start: the start key was refused");
            return START_KEY_REFUSED;
        }
        routes = s.provision.routes;
    }
    return s.forwarder.start(routes) ? START_OK : START_LISTEN_FAILED;
}

void KeltVest::Stop() {
    service().forwarder.stop();
}

void KeltVest::provision(ProxyProvision provision) {
    auto &s = service();
    std::lock_guard lock(s.lock);
    s.provision = std::move(provision);
}

std::string KeltVest::provisionedStartKey() {
    auto &s = service();
    std::lock_guard lock(s.lock);
    return s.provision.startKey;
}

std::vector<ProxyRoute> KeltVest::provisionedRoutes() {
    auto &s = service();
    std::lock_guard lock(s.lock);
    return s.provision.routes;
}

LoopbackForwarder &KeltVest::forwarder() {
    return service().forwarder;
}

} // namespace velmor::loom
