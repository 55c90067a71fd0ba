#pragma once
// Base of the network fault tests: captures the framework's log lines (without their time
// prefix) so a test can count them, and leaves the registry and the settings as it found them.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "net/client/NetManager.h"
#include "net/client/base/Logger.h"

namespace velmor::faults {

class NetLogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        client::Logger::setLoggerPrint([this](client::LoggerLevel, const std::string &line) {
            std::lock_guard guard(_logLock);
            _log.push_back(line.substr(line.find("-> ") + 3));
        });
        client::NetManager::setTIMEOUT_TIME(10);
        client::NetManager::setDebug_print(false);
    }
    void TearDown() override {
        client::NetManager::killAllConnection();
        client::NetManager::setTIMEOUT_TIME(10);
        client::Logger::setLoggerPrint(nullptr);
    }

    // How many captured lines start with prefix.
    int logCount(const std::string &prefix) {
        std::lock_guard guard(_logLock);
        int n = 0;
        for (const auto &line : _log)
            n += line.rfind(prefix, 0) == 0;
        return n;
    }

    std::mutex _logLock;
    std::vector<std::string> _log;
};

} // namespace velmor::faults
