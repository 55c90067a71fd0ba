/*
 * Gathers crash context in one lock-guarded state and turns it into a JSON file, either on request
 * or when the process terminates. The setters and getters copy values under the lock. writeReport
 * holds that lock just while it fills the JSON and does its file work after releasing it. On
 * termination, control passes from onTerminate through writeReport to the handler that was
 * installed before, and ends in abort.
 */
#include "log/CrashReport.h"

#include "engine/Paths.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace velmor {
namespace {

struct ReportState {
    std::mutex lock;
    bool initialized = false;
    std::string appId;
    std::string userId;
    std::map<std::string, std::string> sceneData;
    std::terminate_handler previous = nullptr;
    bool handlerOn = false;
};

// The function-local static is built on first use, so it is ready even for a call made while other
// globals are being set up, and C++ makes that first construction thread-safe.
ReportState &state() {
    static ReportState s;
    return s;
}

// Keeps names apart when one process writes several reports in the same second. It is atomic
// because writeReport advances it outside the lock.
std::atomic<unsigned> reportSequence{0};

// The result has 16 characters and no colons, so it can go straight into a file name. gmtime_r
// fills the caller's struct rather than a shared static one.
std::string utcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &utc);
    return buffer;
}

// Works while an exception is being handled, as in a terminate handler. Rethrowing it is how its
// type and text are recovered.
std::string currentExceptionText() {
    std::exception_ptr current = std::current_exception();
    // Terminate can also be reached with no exception, for example by destroying a joinable
    // thread, and rethrowing a null pointer is undefined.
    if (!current)
        return "terminate called without an active exception";
    try {
        std::rethrow_exception(current);
    } catch (const std::exception &e) {
        return std::string("uncaught exception: ") + e.what();
    } catch (...) {
        return "uncaught exception of unknown type";
    }
}

[[noreturn]] void onTerminate() {
    CrashReport::writeReport(currentExceptionText());
    std::terminate_handler previous = state().previous;
    if (previous)
        previous();
    // A terminate handler must not return, so this ends the process when there is no previous
    // handler or that one came back.
    std::abort();
}

} // namespace

void CrashReport::initialize(const std::string &appId) {
    auto &s = state();
    std::lock_guard guard(s.lock);
    s.appId = appId;
    s.initialized = true;
}

bool CrashReport::isInitialized() {
    auto &s = state();
    std::lock_guard guard(s.lock);
    return s.initialized;
}

void CrashReport::enableExceptionHandler() {
    auto &s = state();
    std::lock_guard guard(s.lock);
    // A second set_terminate would hand back onTerminate as the previous handler, which would then
    // call itself without end.
    if (s.handlerOn)
        return;
    s.previous = std::set_terminate(onTerminate);
    s.handlerOn = true;
}

void CrashReport::setUserId(const std::string &userId) {
    auto &s = state();
    std::lock_guard guard(s.lock);
    s.userId = userId;
}

void CrashReport::addSceneData(const std::string &key, const std::string &value) {
    auto &s = state();
    std::lock_guard guard(s.lock);
    s.sceneData[key] = value;
}

std::string CrashReport::userId() {
    auto &s = state();
    std::lock_guard guard(s.lock);
    return s.userId;
}

std::map<std::string, std::string> CrashReport::sceneData() {
    auto &s = state();
    std::lock_guard guard(s.lock);
    return s.sceneData;
}

std::string CrashReport::writeReport(const std::string &reason) {
    nlohmann::json report;
    {
        auto &s = state();
        std::lock_guard guard(s.lock);
        report["time"] = utcStamp();
        report["reason"] = reason;
        report["userId"] = s.userId;
        report["sceneData"] = s.sceneData;
    }
    try {
        namespace fs = std::filesystem;
        fs::path directory = fs::path(engine::Paths::persistentDataPath()) / REPORT_DIRECTORY;
        fs::create_directories(directory);
        // Time, process id and sequence number make up the name: the first report of process 4711
        // ends in "-4711-0.json", its next in "-4711-1.json".
        std::string name = "crash-" + report["time"].get<std::string>() + "-" +
                           std::to_string(::getpid()) + "-" +
                           std::to_string(reportSequence.fetch_add(1)) + ".json";
        fs::path path = directory / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // Invalid UTF-8 in a value must not stop the report: replace it.
        out << report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        // Closing flushes the buffer, so a write that fails late, as on a full disk, shows in the
        // stream state before the path is returned.
        out.close();
        if (!out)
            return {};
        return path.string();
    } catch (...) {
        // A failure in the folder, file or serialising steps becomes an empty result, so
        // onTerminate can still go on to the previous handler.
        return {};
    }
}

void CrashReport::reset() {
    auto &s = state();
    std::lock_guard guard(s.lock);
    // With the handler off, previous is null and must not replace a handler that was installed
    // elsewhere.
    if (s.handlerOn)
        std::set_terminate(s.previous);
    s.handlerOn = false;
    s.previous = nullptr;
    s.initialized = false;
    s.appId.clear();
    s.userId.clear();
    s.sceneData.clear();
}

} // namespace velmor
