#pragma once
// Base of the network fault tests: captures the framework's log lines (without their time
// prefix) so a test can count them, and leaves the registry and the settings as it found them.

#include <gtest/gtest.h>

#include <string>

#include "net/client/NetManager.h"
#include "net/client/base/Logger.h"
#include "support/NetLogCapture.h"

namespace velmor::faults {

class NetLogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        netLog.install();
        client::NetManager::setTIMEOUT_TIME(10);
        client::NetManager::setDebug_print(false);
    }
    void TearDown() override {
        client::NetManager::killAllConnection();
        client::NetManager::setTIMEOUT_TIME(10);
        client::Logger::setLoggerPrint(nullptr);
    }

    // How many captured lines start with prefix.
    int logCount(const std::string &prefix) const { return netLog.count(prefix); }

    test::NetLogCapture netLog;
};

} // namespace velmor::faults
