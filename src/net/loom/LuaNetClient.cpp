#include "net/loom/LuaNetClient.h"

#include <cctype>
#include <climits>
#include <vector>

#include "bind/Error.h"
#include "bind/Stack.h"
#include "net/client/NetManager.h"

namespace velmor::loom {

using client::ConnectionProtocol;
using client::Event;
using client::Message;
using client::MessageResponse;
using client::NetManager;
using client::SocketCode;
using client::VelmorClient;

// Held by the client's listeners: keeps the adapter alive while its connection can still call
// it, whether or not the script keeps a reference.
struct LuaNetClient::Anchor {
    std::shared_ptr<LuaNetClient> owner;
    // The client drops its listeners only when it is being killed (or freed): the adapter must
    // not end it again from inside that.
    ~Anchor() {
        if (owner)
            owner->_ended = true;
    }
};

namespace {

constexpr const char *LISTENER_ERROR = "error in a LuaNetClient listener";

// A decimal int as the address's port: blanks around it and one sign allowed.
int parsePort(const std::string &text, const std::string &host) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-'))
        negative = text[begin++] == '-';
    if (begin == end)
        throw bind::ScriptError("Input string was not in a correct format: port '" + text +
                                "' of address '" + host + "'");
    long long value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            throw bind::ScriptError("Input string was not in a correct format: port '" + text +
                                    "' of address '" + host + "'");
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            break;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX || value < INT_MIN)
        throw bind::ScriptError("Value was either too large or too small for an Int32: port '" +
                                text + "' of address '" + host + "'");
    return static_cast<int>(value);
}

std::vector<std::string> splitAtColons(const std::string &text) {
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (c == ':')
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

// Pushes the arguments in order and runs a protected call of the listener. The call's error
// has been reported with its traceback by the binding layer; it is raised again, so the
// client's queue logs it as an exception where it stops and goes on with the next item.
template <class... Args> void callListener(const bind::LuaFunction &listener, Args &&...args) {
    // A copy: the listener may replace or release itself (Destroy) while it runs.
    bind::LuaFunction fn = listener;
    lua_State *L = fn.state();
    if (!L)
        return;
    int top = lua_gettop(L);
    if (!fn.beginPCall())
        return;
    (bind::pushValue(L, std::forward<Args>(args)), ...);
    bool ok = fn.pcall(static_cast<int>(sizeof...(Args)));
    lua_settop(L, top);
    if (!ok)
        throw bind::LuaError(LISTENER_ERROR);
}

} // namespace

std::shared_ptr<LuaNetClient> LuaNetClient::create(const std::optional<std::string> &host,
                                                   const std::string &game, bind::LuaTable obj,
                                                   int protocol) {
    std::shared_ptr<LuaNetClient> adapter(new LuaNetClient());
    adapter->open(host, game, std::move(obj), protocol);
    return adapter;
}

LuaNetClient::~LuaNetClient() {
    endClient();
}

void LuaNetClient::open(const std::optional<std::string> &host, const std::string &game,
                        bind::LuaTable obj, int protocol) {
    int port = LoadNetP(host);
    if (port == 0)
        return;
    securityConnection address = LoadNet(port);
    std::string server = address.ip + ":" + std::to_string(address.port);
    if (isHttp)
        server = "http://" + server + "/";
    _netClient = VelmorClient::create(server, game,
                                      protocol == static_cast<int>(ConnectionProtocol::Web)
                                          ? ConnectionProtocol::Web
                                          : ConnectionProtocol::Tcp);
    _obj = std::move(obj);
    attach();
}

void LuaNetClient::attach() {
    auto anchor = std::make_shared<Anchor>();
    anchor->owner = shared_from_this();
    _anchor = anchor;
    _netClient->addEventListener(VelmorClient::EVENT_ONEVENT, [anchor](Event &evt) {
        if (auto self = anchor->owner)
            self->OnEvent(evt);
    });
    _netClient->addEventListener(VelmorClient::EVENT_CONNECT, [anchor](Event &evt) {
        if (auto self = anchor->owner)
            self->OnConnect(evt);
    });
}

int LuaNetClient::LoadNetP(const std::optional<std::string> &host) {
    isHttp = false;
    if (!host || host->empty())
        return 0;
    std::vector<std::string> pieces = splitAtColons(*host);
    std::string last = pieces.back();
    std::size_t slash = last.find('/');
    if (slash != std::string::npos && slash >= 1)
        last = last.substr(0, slash);
    int port = parsePort(last, *host);
    if (pieces.size() >= 3)
        isHttp = true;
    return port;
}

securityConnection LuaNetClient::LoadNet(int port) {
    conn1.ip = LOOPBACK;
    conn1.port = port;
    return conn1;
}

client::VelmorClient &LuaNetClient::requireClient() const {
    if (!_netClient)
        throw bind::ScriptError(NO_CLIENT_ERROR);
    return *_netClient;
}

void LuaNetClient::Connect() {
    VelmorClient &client = requireClient();
    // Connecting again after the connection ended (a non-zero status, or Destroy): the adapter
    // takes its hold on the client back, so the new connection's statuses reach the script.
    if (auto anchor = _anchor.lock())
        anchor->owner = shared_from_this();
    else
        attach();
    _ended = false;
    client.connect();
}

void LuaNetClient::Send(const std::string &cmd, const std::string &data,
                        bind::LuaFunction callback) {
    VelmorClient &client = requireClient();
    if (!callback.isAlive()) {
        client.sendText(cmd, data, nullptr);
        return;
    }
    std::weak_ptr<LuaNetClient> weak = weak_from_this();
    auto msg = client.sendText(cmd, data, [weak](MessageResponse &response) {
        if (auto self = weak.lock())
            self->__OnNetData(response);
    });
    msg->data = std::move(callback);
}

void LuaNetClient::ClearResponse() {
    if (_netClient)
        _netClient->clearResponse();
}

void LuaNetClient::Destroy() {
    requireClient();
    endClient();
    for (bind::LuaRef *ref :
         std::initializer_list<bind::LuaRef *>{&_callbackFunc, &_connectFunc, &_eventFunc, &_obj}) {
        ref->release();
    }
    _callbackFunc = {};
    _connectFunc = {};
    _eventFunc = {};
    _obj = {};
    letGo();
}

std::string LuaNetClient::getSession() const {
    return requireClient().getSession();
}

void LuaNetClient::setSession(const std::string &session) {
    requireClient().setSession(session);
}

int LuaNetClient::AveragePingTime() const {
    return requireClient().getAveragePingTime();
}

bool LuaNetClient::IsConnected() const {
    return requireClient().isConnected();
}

void LuaNetClient::__OnNetData(MessageResponse &response) {
    Message &msg = *response.messageData;
    bind::LuaFunction callback;
    if (auto *f = std::any_cast<bind::LuaFunction>(&msg.data))
        callback = *f;
    // The message may outlive this call in the transport: the script function goes now.
    msg.data.reset();
    if (!_callbackFunc.isAlive())
        return;
    callListener(_callbackFunc, _obj, msg.command, response.returnCode, msg.textParam, callback);
}

void LuaNetClient::OnEvent(Event &evt) {
    if (!_eventFunc.isAlive())
        return;
    const auto *msg = std::any_cast<std::shared_ptr<Message>>(&evt.getParameter(PARAM_MSG));
    if (!msg || !*msg)
        return;
    callListener(_eventFunc, _obj, (*msg)->command, (*msg)->textParam);
}

void LuaNetClient::OnConnect(Event &evt) {
    const auto *code = std::any_cast<SocketCode>(&evt.getParameter(PARAM_CODE));
    if (!code)
        return;
    // After a non-zero status the connection is over: the adapter lives on only while the
    // script keeps it (the listener's caller still holds it for this call).
    if (*code != SocketCode::Connect)
        letGo();
    if (!_connectFunc.isAlive())
        return;
    callListener(_connectFunc, _obj, static_cast<int>(*code));
}

void LuaNetClient::letGo() {
    if (auto anchor = _anchor.lock())
        anchor->owner.reset();
}

void LuaNetClient::endClient() {
    if (_ended || !_netClient)
        return;
    _ended = true;
    int id = _netClient->getId();
    bool registered = NetManager::getNetClient(id) == _netClient;
    NetManager::killConnection(id);
    // A client that left the registry after a non-zero status still has its send thread and
    // socket; nothing else can release them now.
    if (!registered)
        _netClient->killConnection();
}

} // namespace velmor::loom
