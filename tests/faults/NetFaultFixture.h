#pragma once
// Base of the TCP fault tests: clients driven through VelmorClient and the registry pump, as the
// scripts' adapter drives them, with their statuses, events and answers recorded.

#include <any>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "NetLogFixture.h"
#include "RawPeer.h"
#include "net/client/NetManager.h"
#include "net/client/VelmorClient.h"
#include "net/client/transport/SocketCode.h"
#include "support/Wait.h"

namespace velmor::faults {

using namespace velmor::client;
using namespace std::chrono_literals;

class NetFaultFixture : public NetLogFixture {
protected:
    std::shared_ptr<VelmorClient> client(const std::string &address) {
        auto c = VelmorClient::create(address, "game", ConnectionProtocol::Tcp);
        watch(*c);
        return c;
    }
    // Records the client's statuses in codes and its events' commands in events.
    void watch(VelmorClient &c) {
        c.addEventListener(VelmorClient::EVENT_CONNECT, [this](Event &evt) {
            codes.push_back(std::any_cast<SocketCode>(evt.getParameter(VelmorClient::PARAM_CODE)));
        });
        c.addEventListener(VelmorClient::EVENT_ONEVENT, [this](Event &evt) {
            auto msg = std::any_cast<std::shared_ptr<Message>>(evt.getParameter("msg"));
            events.push_back(msg->command);
        });
    }

    // Sends `command` with a callback that records the answer under `tag`.
    void request(VelmorClient &c, const std::string &tag) {
        c.sendText("echo", R"({"tag":")" + tag + R"("})", [this, tag](MessageResponse &r) {
            answers[tag].push_back(r.returnCode);
            if (r.returnCode == 0 && r.messageData->param)
                answerText[tag] = r.messageData->param->toJson();
        });
    }

    static bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 5s) {
        return velmor::test::pumpUntil([] { NetManager::processEvents(); }, done, limit);
    }

    // Connects a client to the peer and sends requests "a" and "b"; returns their ids as the
    // peer read them.
    std::shared_ptr<VelmorClient> connectAndAsk(RawPeer &peer, std::vector<int> &ids) {
        auto c = client(peer.address());
        c->connect();
        EXPECT_TRUE(peer.accept());
        EXPECT_TRUE(pumpUntil([&] { return !codes.empty(); }));
        request(*c, "a");
        request(*c, "b");
        ids = peer.readRequests(2);
        EXPECT_EQ(ids, (std::vector<int>{1, 2})) << "both requests reach the server";
        return c;
    }

    std::vector<SocketCode> codes;
    std::vector<std::string> events;
    std::map<std::string, std::vector<int>> answers;
    std::map<std::string, std::string> answerText;
};

} // namespace velmor::faults
