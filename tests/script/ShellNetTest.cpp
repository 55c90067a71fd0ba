// The real velmor-shell running a script that talks to the test game servers over Tcp and Web.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "devserver/GameServer.h"
#include "devserver/HttpGameServer.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Three things must finish before the script quits: the callback of the tcp push, the tick event
// and the callback of the web request. Each calls finish once, taking pending from 3 to 0 in
// whatever order they arrive. The push is sent from the connect listener, so it waits for the
// connection. The response listener has to call cb itself, or pending would never reach 0.
const char *const MAIN_LUA = R"lua(
function Main()
    local owner = {}
    local tcp = velmor.loom.LuaNetClient.New("gamehost.example:" .. TCP_PORT, "game", owner)
    local web = velmor.loom.LuaNetClient.New("http://web.example:" .. WEB_PORT .. "/x/y", "game",
                                             owner, 1)
    local pending = 3
    local function finish()
        pending = pending - 1
        if pending == 0 then
            tcp:Destroy()
            web:Destroy()
            Engine.Application.Quit()
        end
    end
    local function response(o, cmd, code, text, cb)
        print("response", o == owner, cmd, code, text)
        cb()
    end
    tcp:SetCallBackListener(response)
    web:SetCallBackListener(response)
    tcp:SetNetEventListener(function(o, cmd, json)
        print("event", o == owner, cmd, json)
        finish()
    end)
    tcp:SetNetConnectListener(function(o, code)
        print("status", o == owner, code)
        tcp:Send("push", '{"cmd":"tick","count":1,"p":{"n":2}}', finish)
    end)
    tcp:Connect()
    web:Send("result", '{"code":3}', finish)
end
)lua";

TEST(ShellNetTest, AScriptTalksToTheGameServersOverTcpAndWeb) {
    // Both servers exist before the script is written, because their ports go into it as the
    // globals TCP_PORT and WEB_PORT.
    velmor::devserver::GameServer tcp;
    velmor::devserver::HttpGameServer web;
    velmor::test::TempDir temp;
    const fs::path dir = temp.path();
    fs::create_directories(dir / "scripts");
    // The stream is a temporary that closes at the end of this statement, so the whole script is
    // on disk before the shell starts.
    std::ofstream(dir / "scripts" / "Main.lua")
        << "TCP_PORT = " << tcp.port() << "\nWEB_PORT = " << web.port() << "\n"
        << MAIN_LUA;

    velmor::test::ChildProcess shell({std::string(VELMOR_BIN_DIR) + "/velmor-shell", "--persistent",
                                      (dir / "data").string(), "--scripts",
                                      (dir / "scripts").string(), "--fast", "--seconds", "20"});
    const int status = shell.wait(std::chrono::seconds(60));
    const std::string &out = shell.out(), &err = shell.err();
    EXPECT_EQ(status, 0) << err;
    // Lua's print puts tabs between its values. Each line is searched for on its own, since tcp
    // and web answers may come in either order.
    for (const char *line :
         {"status\ttrue\t0\n",
          "response\ttrue\tpush\t0\t{\"cmd\":\"tick\",\"count\":1,\"p\":{\"n\":2}}\n",
          "event\ttrue\ttick\t{\"n\":2}\n", "response\ttrue\tresult\t3\t{\"code\":3}\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out << err;
    // Asserted, not just expected, because the next line indexes the first request.
    ASSERT_EQ(web.requests().size(), 1u);
    EXPECT_EQ(web.requests()[0].path, "/result");
    EXPECT_EQ(tcp.connectionCount(), 0) << "Destroy closed the connection";
}

} // namespace
