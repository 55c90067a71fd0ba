#pragma once
// The engine glue of the network framework: the application component calls init when it is
// created, update every frame and destroy when the app quits.
//
// The framework logs from any thread, but the engine log is main-thread only: lines logged on
// other threads wait in the main-thread queue and are written at the next update (or destroy), in
// order.

namespace velmor::loom {

class VelmorLoom {
public:
    static void init();
    static void update();
    static void destroy();
    static bool isDestroyed();
    // Writes the lines other threads have queued; main thread only.
    static void flushLog();
};

} // namespace velmor::loom
