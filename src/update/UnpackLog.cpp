/*
 * Writes unpack errors to stderr, with a mutex serialising calls from several threads.
 */
#include "update/UnpackLog.h"

#include <cstdio>
#include <mutex>

namespace velmor::client {

void logUnpackError(const std::string &message) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::fprintf(stderr, "[error] %s\n", message.c_str());
}

} // namespace velmor::client
