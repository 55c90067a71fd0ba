#include "net/client/NetManager.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "net/client/base/Clock.h"
#include "net/client/base/Errors.h"
#include "net/client/transport/HttpService.h"

namespace velmor::client {
namespace {

struct Registry {
    std::mutex listLock;
    std::vector<std::shared_ptr<VelmorClient>> clientList;
    std::unordered_map<int, std::shared_ptr<VelmorClient>> clientMap;
    std::atomic<int> timeout{NetManager::DEFAULT_TIMEOUT};
    std::atomic<int> version{NetManager::DEFAULT_VERSION};
    std::atomic<bool> debugPrint{true};
    std::atomic<int> lastClientId{0};
};

// Never destroyed: clients still registered at exit must not outlive the registry's lock, and
// their teardown must not run during static destruction.
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

// The HTTP client is set up when the registry is first used.
HttpService &http() {
    static bool configured = [] {
        HttpService::instance().configure(NetManager::HTTP_MAX_CONNECTIONS_PER_SERVER,
                                          registry().timeout);
        return true;
    }();
    (void)configured;
    return HttpService::instance();
}

} // namespace

int NetManager::TIMEOUT_TIME() {
    return registry().timeout;
}

void NetManager::setTIMEOUT_TIME(int seconds) {
    if (registry().timeout.exchange(seconds) == seconds)
        return;
    http().setTimeouts(seconds);
}

int NetManager::VERSION() {
    return registry().version;
}
void NetManager::setVERSION(int version) {
    registry().version = version;
}
bool NetManager::debug_print() {
    return registry().debugPrint;
}
void NetManager::setDebug_print(bool on) {
    registry().debugPrint = on;
}
std::shared_ptr<engine::Clock> NetManager::clock() {
    return frameworkClock();
}

void NetManager::setClock(std::shared_ptr<engine::Clock> clock) {
    setFrameworkClock(std::move(clock));
}

int NetManager::nextClientId() {
    return ++registry().lastClientId;
}

void NetManager::addNetClient(const std::shared_ptr<VelmorClient> &net) {
    http();
    if (!net)
        throw ArgumentError("Controller is null, it can't be added.");
    auto &r = registry();
    std::lock_guard lock(r.listLock);
    if (r.clientMap.count(net->getId()))
        throw ArgumentError("A controller with id: " + std::to_string(net->getId()) +
                            " already exists! Controller can't be added: " + net->ToString());
    r.clientMap[net->getId()] = net;
    r.clientList.push_back(net);
}

std::shared_ptr<VelmorClient> NetManager::getNetClient(int id) {
    auto &r = registry();
    std::lock_guard lock(r.listLock);
    for (const auto &client : r.clientList)
        if (client->getId() == id)
            return client;
    return nullptr;
}

void NetManager::processEvents() {
    http().update();
    std::shared_ptr<engine::Clock> pumpClock = clock(); // held: the deadline points at it
    engine::Deadline deadline = PumpDeadline::frame(*pumpClock);
    auto &r = registry();
    // The walk goes over a copy of the list, so a client that a listener removes or adds while
    // it runs (its own or another) never makes the walk skip or repeat one. The copy's storage
    // is kept from frame to frame.
    static thread_local std::vector<std::shared_ptr<VelmorClient>> spare;
    std::vector<std::shared_ptr<VelmorClient>> walk = std::move(spare);
    std::vector<std::shared_ptr<VelmorClient>> dropped;
    walk.clear();
    {
        std::lock_guard lock(r.listLock);
        for (auto it = r.clientList.begin(); it != r.clientList.end();) {
            if ((*it)->isKilled()) {
                r.clientMap.erase((*it)->getId());
                dropped.push_back(std::move(*it));
                it = r.clientList.erase(it);
            } else {
                walk.push_back(*it);
                ++it;
            }
        }
    }
    // A client leaves the registry with its threads and descriptors: nothing else would release
    // them while an owner still holds the client.
    for (auto &client : dropped)
        client->release();
    // Each client held here, so a listener dropping its own client cannot free it mid-call.
    for (auto &client : walk)
        if (!client->isKilled())
            client->processEvent(deadline);
    walk.clear();
    spare = std::move(walk);
}

void NetManager::killConnection(int id) {
    auto client = getNetClient(id);
    if (!client)
        return;
    client->killConnection();
    auto &r = registry();
    std::lock_guard lock(r.listLock);
    r.clientMap.erase(id);
    std::erase(r.clientList, client);
}

void NetManager::killAllConnection() {
    auto &r = registry();
    std::vector<std::shared_ptr<VelmorClient>> clients;
    {
        std::lock_guard lock(r.listLock);
        clients.swap(r.clientList);
        r.clientMap.clear();
    }
    // Killed outside the lock: a client's teardown may log, and loggers may look clients up.
    for (auto &client : clients)
        client->killConnection();
    clients.clear();
    http().applicationQuit();
}

std::size_t NetManager::clientCount() {
    auto &r = registry();
    std::lock_guard lock(r.listLock);
    return r.clientList.size();
}

} // namespace velmor::client
