#pragma once
// Shared fixture for the network tests: captures the framework's log lines, restores the
// framework settings, and kills every client a test left behind.

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/client/NetManager.h"
#include "net/client/base/Logger.h"
#include "support/NetLogCapture.h"
#include "support/Wait.h"

namespace velmor::client::test {

using LogCapture = velmor::test::NetLogCapture;

class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        log.install();
        NetManager::setTIMEOUT_TIME(10);
        NetManager::setDebug_print(false);
    }
    void TearDown() override {
        NetManager::killAllConnection();
        NetManager::setTIMEOUT_TIME(10);
        Logger::setLoggerPrint(nullptr);
    }

    // Pumps the registry until done() or the time limit; true when done.
    static bool pumpUntil(const std::function<bool()> &done,
                          std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return velmor::test::pumpUntil([] { NetManager::processEvents(); }, done, limit);
    }

    LogCapture log;
};

} // namespace velmor::client::test
