#pragma once
// Sets the process time zone (POSIX TZ text) for one scope and restores the earlier one.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace velmor::test {

class TimeZone {
public:
    explicit TimeZone(const char *zone) {
        if (const char *old = std::getenv("TZ"))
            _old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (_old)
            setenv("TZ", _old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TimeZone(const TimeZone &) = delete;
    TimeZone &operator=(const TimeZone &) = delete;

private:
    std::optional<std::string> _old;
};

} // namespace velmor::test
