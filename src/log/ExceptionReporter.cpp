#include "log/ExceptionReporter.h"

#include "log/CrashReport.h"

namespace velmor {

void ExceptionReporter::init(const std::string &androidAppID, const std::string &iosAppID) {
    // The desktop build reports like the Android one; the iOS id has no use here.
    CrashReport::initialize(androidAppID);
    CrashReport::enableExceptionHandler();
    bInit = true;
}

void ExceptionReporter::setUserID(const std::string &userID) {
    if (bInit)
        CrashReport::setUserId(userID);
}

void ExceptionReporter::AddUserValue(const std::string &key, const std::string &value) {
    if (bInit)
        CrashReport::addSceneData(key, value);
}

} // namespace velmor
