#pragma once
// The registry of live clients and the framework-wide settings.
//
// Threads: the registry is changed under _listLock; processEvents and getNetClient run on the
// main thread. TIMEOUT_TIME is read by socket threads and is one atomic word. The clock has a
// lock of its own (base/Clock.h).

#include <memory>
#include <vector>

#include "engine/Clock.h"
#include "net/client/VelmorClient.h"

namespace velmor::client {

class NetManager {
public:
    static constexpr int DEFAULT_TIMEOUT = 10;
    static constexpr int DEFAULT_VERSION = 10;
    static constexpr int HTTP_MAX_CONNECTIONS_PER_SERVER = 4;

    static int TIMEOUT_TIME();
    static void setTIMEOUT_TIME(int seconds);
    static int VERSION();
    static void setVERSION(int version);
    static bool debug_print();
    static void setDebug_print(bool on);
    // The clock of idle, connect and request time-outs, pings, the pump's budget and the log's
    // repeat windows: the real monotonic clock, unless a test puts in one it steps by hand (null
    // restores the real one). A client keeps the clock it was made with.
    static std::shared_ptr<engine::Clock> clock();
    static void setClock(std::shared_ptr<engine::Clock> clock);

    static void addNetClient(const std::shared_ptr<VelmorClient> &net);
    static std::shared_ptr<VelmorClient> getNetClient(int id);
    static void processEvents();
    static void killConnection(int id);
    static void killAllConnection();
    static std::size_t clientCount();

    // The next client id: 1, 2, 3, ... for the whole run.
    static int nextClientId();
};

} // namespace velmor::client
