/*
 * Lets scripts create and drive a network client, velmor.loom.LuaNetClient, and read the
 * connection records it hands out. Construction goes through LuaNetClient::create, which receives
 * the script's own table along with the host and game. The remaining members are bound directly,
 * so their behaviour, including that of the listeners, is decided in the client class.
 */
#include "script/Binding.h"

#include "net/loom/LuaNetClient.h"

using velmor::bind::LuaFunction;
using velmor::bind::LuaTable;
using velmor::loom::LuaNetClient;
using velmor::loom::securityConnection;
using Text = std::optional<std::string>;

VELMOR_BINDING(LuaNetClient) {
    // The record LoadNet hands out; it has no module of its own.
    velmor::bind::Class<securityConnection>(L, "", "securityConnection")
        .var("ip", &securityConnection::ip)
        .var("port", &securityConnection::port);

    // The host is an optional string, so a client can be created without one; the game name is
    // required in both forms. With three arguments the protocol is left to the default of create.
    velmor::bind::Class<LuaNetClient>(L, "velmor.loom", "LuaNetClient")
        .ctor([](const Text &host, const std::string &game,
                 LuaTable obj) { return LuaNetClient::create(host, game, std::move(obj)); },
              [](const Text &host, const std::string &game, LuaTable obj, int protocol) {
                  // The table handle is moved into create, leaving the client side to hold it.
                  return LuaNetClient::create(host, game, std::move(obj), protocol);
              })
        .method("Connect", &LuaNetClient::Connect)
        .method("Send", &LuaNetClient::Send)
        .method("SetCallBackListener", &LuaNetClient::SetCallBackListener)
        .method("SetNetEventListener", &LuaNetClient::SetNetEventListener)
        .method("SetNetConnectListener", &LuaNetClient::SetNetConnectListener)
        .method("ClearResponse", &LuaNetClient::ClearResponse)
        .method("Destroy", &LuaNetClient::Destroy)
        .method("LoadNet", &LuaNetClient::LoadNet)
        .property("Session", &LuaNetClient::getSession, &LuaNetClient::setSession)
        .readonly("AveragePingTime", &LuaNetClient::AveragePingTime)
        .readonly("IsConnected", &LuaNetClient::IsConnected);
}
