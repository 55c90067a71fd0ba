/*
 * Copies exception messages from the engine log into a file. Init prepares the folder and file and
 * then subscribes; from then on each notification runs through onLogMessage, which filters by
 * type, formats a record and appends it. A _subscription of 0 means not listening, and UnInit and
 * the destructor both rely on that to unsubscribe just once.
 */
#include "log/LogManager.h"

#include "engine/Debug.h"
#include "engine/Paths.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace velmor {
namespace fs = std::filesystem;
namespace {

// Joins with "/", then collapses "//" once from left to right and turns "\" into "/", the
// path convention of the shell's file utilities.
std::string combinePath(const std::string &left, const std::string &right) {
    std::string joined = left + "/" + right;
    std::string collapsed;
    collapsed.reserve(joined.size());
    for (size_t i = 0; i < joined.size(); ++i) {
        // Each pair of slashes becomes one and the scan moves past both, so "a//b" gives "a/b" but
        // "a///b" gives "a//b".
        if (joined[i] == '/' && i + 1 < joined.size() && joined[i + 1] == '/') {
            collapsed += '/';
            ++i;
        } else {
            collapsed += joined[i];
        }
    }
    // This runs after the collapsing, so a slash made from a backslash can still stand next to
    // another one.
    for (char &c : collapsed) {
        if (c == '\\')
            c = '/';
    }
    return collapsed;
}

// Returns true at once for an existing folder. Otherwise it tries up to CREATE_ATTEMPTS times, and
// logs just the last error if none succeeds.
bool createDirectory(const std::string &directory) {
    std::error_code ec;
    if (fs::is_directory(directory, ec))
        return true;
    std::string lastError;
    for (int attempt = 0; attempt < LogManager::CREATE_ATTEMPTS; ++attempt) {
        ec.clear();
        fs::create_directories(directory, ec);
        if (!ec && fs::is_directory(directory))
            return true;
        lastError = ec ? ec.message() : "not a directory";
    }
    engine::Debug::Log("Create Directory " + directory + " Error! Exception = " + lastError);
    return false;
}

std::string dateTimeText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

} // namespace

// Covers an instance freed without UnInit: the subscribed callback holds this pointer and must not
// outlive it.
LogManager::~LogManager() {
    if (_subscription != 0)
        engine::Debug::unsubscribe(_subscription);
}

// The parts are joined without separators, so the message starts directly after the seconds.
std::string LogManager::formatRecord(const std::string &message, const std::string &stackTrace) {
    return dateTimeText() + message + stackTrace + "\n";
}

void LogManager::Init() {
    Singleton::Init();
    std::string directory = combinePath(engine::Paths::persistentDataPath(), LOG_DIRECTORY);
    engine::Debug::LogError(directory);
    // The result is not needed here: without the folder, creating the file below fails and raises.
    createDirectory(directory);
    logFilePath = combinePath(directory, LOG_FILE_NAME);
    std::error_code ec;
    if (!fs::exists(logFilePath, ec)) {
        // Append mode creates a missing file but would not empty one that is already there, even
        // if the exists check failed with an error.
        std::ofstream create(logFilePath, std::ios::binary | std::ios::app);
        if (!create)
            throw std::runtime_error("Could not create the exception log " + logFilePath);
    }
    // A repeated Init keeps the first subscription; a second one would write each exception twice.
    if (_subscription == 0) {
        _subscription = engine::Debug::subscribe(
            [this](const std::string &text, const std::string &stack, engine::LogType type) {
                onLogMessage(text, stack, static_cast<int>(type));
            });
    }
}

void LogManager::UnInit() {
    Singleton::UnInit();
    if (_subscription != 0) {
        engine::Debug::unsubscribe(_subscription);
        _subscription = 0;
    }
}

void LogManager::onLogMessage(const std::string &text, const std::string &stackTrace, int type) {
    if (type != static_cast<int>(engine::LogType::Exception))
        return;
    // This goes through the same engine log that feeds this method. If it comes back with a type
    // other than Exception, the check above ends it there.
    engine::Debug::LogError(EXCEPTION_NOTICE);
    std::string record = formatRecord(text, stackTrace);
    // Logging must never raise: a record that cannot be written is dropped silently.
    try {
        // Opening and closing per record leaves no earlier record in a stream buffer if the
        // process dies.
        std::ofstream out(logFilePath, std::ios::binary | std::ios::app);
        if (!out)
            return;
        out.write(record.data(), static_cast<std::streamsize>(record.size()));
    } catch (...) {
    }
}

} // namespace velmor
