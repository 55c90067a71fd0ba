#pragma once
// Where a failed unpack is logged. Unpacks end on their own thread, so this must be callable
// from any thread.

#include <string>

namespace velmor::client {

void logUnpackError(const std::string &message);

} // namespace velmor::client
