#pragma once
// A small crash-report layer: it keeps a user id and key/value pairs for later reports and,
// once its handler is on, writes a report file for an uncaught C++ exception before the
// process ends. Reports go to the persistent data path's "CrashReport" folder, one JSON file
// each (docs/crash-report.md).
//
// Main thread for set-up and data; the handler runs on whichever thread terminates, so the
// report data is guarded by a lock.

#include <map>
#include <string>

namespace velmor {

class CrashReport {
public:
    static constexpr const char *REPORT_DIRECTORY = "CrashReport";

    // The app id identifies the installation to a report collector; it is kept in memory only
    // and never written to a report or a log line.
    static void initialize(const std::string &appId);
    static bool isInitialized();
    static void enableExceptionHandler();
    static void setUserId(const std::string &userId);
    static void addSceneData(const std::string &key, const std::string &value);

    static std::string userId();
    static std::map<std::string, std::string> sceneData();

    // Writes one report now and returns its path, or an empty text when it could not be written.
    static std::string writeReport(const std::string &reason);

    // Forgets all data and restores the previous terminate handler (tests).
    static void reset();
};

} // namespace velmor
