/*
 * Gives Lua scripts the client registry's event pump, lookup and kill calls, together with its
 * framework-wide settings.
 */
#include "lua/bindings/Binding.h"

#include "net/client/NetManager.h"

using velmor::client::NetManager;
using velmor::client::VelmorClient;

VELMOR_BINDING(NetManager) {
    // The settings are bound as getter and setter pairs, so assigning TIMEOUT_TIME from a script
    // runs setTIMEOUT_TIME, which also hands a changed value to the HTTP service.
    velmor::bind::Class<NetManager>(L, "velmor.client", "NetManager")
        .func("processEvents", &NetManager::processEvents)
        .func("getNetClient",
              [](int id) -> std::shared_ptr<VelmorClient> { return NetManager::getNetClient(id); })
        .func("killConnection", &NetManager::killConnection)
        .func("killAllConnection", &NetManager::killAllConnection)
        .staticProperty("debug_print", &NetManager::debug_print, &NetManager::setDebug_print)
        .staticProperty("TIMEOUT_TIME", &NetManager::TIMEOUT_TIME, &NetManager::setTIMEOUT_TIME)
        .staticProperty("VERSION", &NetManager::VERSION, &NetManager::setVERSION);
}
