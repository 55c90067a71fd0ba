// The script interface of NetManager (velmor.client.NetManager), all static: the per-frame pump,
// the registry look-up and kill operations, and the three framework settings. getNetClient hands
// out the client as an opaque velmor.client.VelmorClient object (nil for an unknown id).
#include "script/Binding.h"

#include "net/client/NetManager.h"

using namespace velmor;
using client::NetManager;
using client::VelmorClient;

VELMOR_BINDING(NetManager) {
    // Clients reach scripts only as opaque objects from getNetClient; they carry their name in
    // their text form.
    velmor::bind::TypeInfo &client = velmor::bind::typeOf<VelmorClient>();
    client.name = "VelmorClient";
    client.fullName = "velmor.client.VelmorClient";

    bind::Class<VelmorClient>(L, "velmor.client", "VelmorClient");
    bind::Class<NetManager>(L, "velmor.client", "NetManager")
        .func("processEvents", [] { NetManager::processEvents(); })
        .func("getNetClient", [](int id) { return NetManager::getNetClient(id); })
        .func("killConnection", [](int id) { NetManager::killConnection(id); })
        .func("killAllConnection", [] { NetManager::killAllConnection(); })
        .staticProperty(
            "debug_print", [] { return NetManager::debug_print(); },
            [](bool on) { NetManager::setDebug_print(on); })
        .staticProperty(
            "TIMEOUT_TIME", [] { return NetManager::TIMEOUT_TIME(); },
            [](int seconds) { NetManager::setTIMEOUT_TIME(seconds); })
        .staticProperty(
            "VERSION", [] { return NetManager::VERSION(); },
            [](int version) { NetManager::setVERSION(version); });
}
