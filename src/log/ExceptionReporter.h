#pragma once
// Glue to the crash-report layer: initialises it with the app id, turns its handler for
// uncaught exceptions on and passes a user id and key/value pairs for later reports.
// Main thread only.

#include <string>

namespace velmor {

class ExceptionReporter {
public:
    bool bInit = false;

    void init(const std::string &androidAppID, const std::string &iosAppID);
    void setUserID(const std::string &userID);
    void AddUserValue(const std::string &key, const std::string &value);
};

} // namespace velmor
