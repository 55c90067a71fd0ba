#pragma once
// One network connection a script opens. The server address is rewritten to the loopback proxy
// on the same port; commands go out as JSON text; the script's listeners are called with plain
// values, the script's own table first.
//
// Threads: main thread only. Listeners run during the frame's network pump.
//
// Lifetime: while its client is live the client's listeners keep the adapter alive, even when
// the script dropped it, as they call into it. Destroy and a non-zero connection status let go
// of that hold; an adapter then freed by the script's collector ends its client for good.

#include <memory>
#include <optional>
#include <string>

#include "bind/Ref.h"
#include "net/client/VelmorClient.h"
#include "net/loom/SecurityConnection.h"

namespace velmor::loom {

class LuaNetClient : public std::enable_shared_from_this<LuaNetClient> {
public:
    static constexpr const char *PARAM_MSG = "msg";
    static constexpr const char *PARAM_CODE = "code";
    static constexpr const char *LOOPBACK = "127.0.0.1";
    static constexpr const char *NO_CLIENT_ERROR =
        "LuaNetClient has no connection: it was created with an empty address or port 0";

    // Throws bind::ScriptError when the port is not a number.
    static std::shared_ptr<LuaNetClient> create(const std::optional<std::string> &host,
                                                const std::string &game, bind::LuaTable obj,
                                                int protocol = 0);
    ~LuaNetClient();
    LuaNetClient(const LuaNetClient &) = delete;
    LuaNetClient &operator=(const LuaNetClient &) = delete;

    void Connect();
    void Send(const std::string &cmd, const std::string &data, bind::LuaFunction callback);
    void SetCallBackListener(bind::LuaFunction func) { _callbackFunc = std::move(func); }
    void SetNetEventListener(bind::LuaFunction func) { _eventFunc = std::move(func); }
    void SetNetConnectListener(bind::LuaFunction func) { _connectFunc = std::move(func); }
    void ClearResponse();
    void Destroy();
    securityConnection LoadNet(int port);

    std::string getSession() const;
    void setSession(const std::string &session);
    int AveragePingTime() const;
    bool IsConnected() const;

    // The port of an address: from its last ':' piece, cut at a '/'. Sets isHttp when the
    // address has 3 or more ':' pieces. Empty or absent: 0.
    int LoadNetP(const std::optional<std::string> &host);

    const std::shared_ptr<client::VelmorClient> &netClient() const { return _netClient; }

    bool isHttp = false;
    securityConnection conn1;

private:
    struct Anchor;
    LuaNetClient() = default;
    void open(const std::optional<std::string> &host, const std::string &game, bind::LuaTable obj,
              int protocol);
    client::VelmorClient &requireClient() const;
    void __OnNetData(client::MessageResponse &response);
    void OnEvent(client::Event &evt);
    void OnConnect(client::Event &evt);
    // Adds the listeners through which the client calls this adapter.
    void attach();
    void letGo();
    void endClient();

    bind::LuaFunction _eventFunc;
    bind::LuaFunction _connectFunc;
    bind::LuaFunction _callbackFunc;
    bind::LuaTable _obj;
    std::shared_ptr<client::VelmorClient> _netClient;
    std::weak_ptr<Anchor> _anchor;
    bool _ended = false;
};

} // namespace velmor::loom
