#pragma once
// The exception log: once started it appends every exception report of the engine log, with its
// stack trace, to "loomerrorlog.txt" under the persistent data path's "Log" folder, so reports
// survive the run. The file is only ever appended to.
//
// Main thread only: the engine's log notification arrives there, and each record is one
// open-append-close.

#include "log/Singleton.h"

#include <string>

namespace velmor {

class LogManager : public Singleton<LogManager> {
public:
    static constexpr const char *LOG_DIRECTORY = "Log";
    static constexpr const char *LOG_FILE_NAME = "loomerrorlog.txt";
    static constexpr const char *EXCEPTION_NOTICE = "异常日志======>>>>";
    static constexpr int CREATE_ATTEMPTS = 3;

    LogManager() = default;
    ~LogManager() override;

    std::string logFilePath;

    void Init() override;
    void UnInit() override;

    bool isListening() const { return _subscription != 0; }

    // The record as written: local date and time, message, stack trace, line break.
    static std::string formatRecord(const std::string &message, const std::string &stackTrace);

private:
    void onLogMessage(const std::string &text, const std::string &stackTrace, int type);
    int _subscription = 0;
};

} // namespace velmor
