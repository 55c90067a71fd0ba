/*
 * Log levels as fixed numbers, with TRACE numbered above ERROR, not below DEBUG.
 */
#pragma once

namespace velmor::client {

enum class LoggerLevel { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3, TRACE = 4 };

const char *toString(LoggerLevel level);

} // namespace velmor::client
