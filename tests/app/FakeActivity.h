#pragma once
// A host activity that records every call and answers from a table of results.

#include "engine/HostActivity.h"

#include <map>
#include <string>
#include <vector>

namespace velmor::test {

class FakeActivity : public engine::HostActivity {
public:
    struct Call {
        std::string method;
        std::vector<engine::BridgeValue> args;
    };
    engine::BridgeValue call(const std::string &method,
                             const std::vector<engine::BridgeValue> &args) override {
        calls.push_back({method, args});
        auto it = results.find(method);
        return it == results.end() ? engine::BridgeValue{} : it->second;
    }
    std::vector<Call> calls;
    std::map<std::string, engine::BridgeValue> results;
};

} // namespace velmor::test
