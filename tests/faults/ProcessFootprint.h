#pragma once
// What the test's own process holds, read from /proc: threads, open descriptors, resident memory
// now and at its peak. Fault tests state their bounds against these.

#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velmor::faults {

class ProcessFootprint {
public:
    // A memory bound for a plain build, widened under the sanitizers, which keep freed memory
    // aside and add room around every allocation.
    static constexpr long bound(long plainKb) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        return plainKb * 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        return plainKb * 4;
#else
        return plainKb;
#endif
#else
        return plainKb;
#endif
    }

    // Entries of a /proc/self folder, without "." and "..".
    static int countEntries(const char *folder) {
        int n = 0;
        if (DIR *dir = ::opendir(folder)) {
            while (dirent *entry = ::readdir(dir))
                n += entry->d_name[0] != '.';
            ::closedir(dir);
        }
        return n;
    }
    static int threads() {
        // ThreadSanitizer starts a thread of its own when the process first starts one; start
        // and join one here so that a count taken before the test's first thread compares with
        // one taken after.
        static const bool settled = [] {
            std::thread([] {}).join();
            return true;
        }();
        (void)settled;
        return countEntries("/proc/self/task");
    }
    // The descriptor opendir holds while counting is not counted.
    static int descriptors() {
        return countEntries("/proc/self/fd") - 1;
    }

    // The names of the process's threads (their comm, at most 15 characters).
    static std::vector<std::string> threadNames() {
        std::vector<std::string> names;
        if (DIR *dir = ::opendir("/proc/self/task")) {
            while (dirent *entry = ::readdir(dir)) {
                if (entry->d_name[0] == '.')
                    continue;
                std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
                std::string name;
                std::getline(comm, name);
                names.push_back(name);
            }
            ::closedir(dir);
        }
        return names;
    }

    static long statusKb(const std::string &field) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(field + ":", 0) == 0)
                return std::stol(line.substr(field.size() + 1));
        return -1;
    }
    static long rssKb() {
        return statusKb("VmRSS");
    }
    // The peak since the last resetPeak() (or since the process started).
    static long peakKb() {
        return statusKb("VmHWM");
    }
    // Starts a new peak from the current resident size.
    static void resetPeak() {
        std::ofstream("/proc/self/clear_refs") << "5";
    }
};

} // namespace velmor::faults
