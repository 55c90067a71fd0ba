#pragma once
// A virtual X display for window tests: Xvfb on a free display number, stopped with the object.
// start() says why when Xvfb is missing or does not come up, so the test can skip.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace velmor::test {

class XvfbDisplay {
public:
    static constexpr int START_TIMEOUT_MS = 10000;

    XvfbDisplay() = default;
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;
    ~XvfbDisplay() { stop(); }

    // Starts Xvfb and points DISPLAY at it; false with the reason in *why.
    bool start(std::string *why, const char *screen = "1280x720x24") {
        int fds[2];
        if (::pipe(fds) != 0)
            return fail(why, "no pipe");
        // Xvfb writes the display number it picked to this descriptor once it accepts clients.
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        std::string fd = std::to_string(fds[1]);
        const char *argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen",  "0",
                              screen, "-nolisten",  "tcp",      "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        int rc =
            ::posix_spawnp(&_pid, "Xvfb", &actions, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            _pid = -1;
            return fail(why, "Xvfb cannot run");
        }
        std::string number = readLine(fds[0]);
        ::close(fds[0]);
        if (number.empty()) {
            stop();
            return fail(why, "Xvfb did not start");
        }
        _display = ":" + number;
        ::setenv("DISPLAY", _display.c_str(), 1);
        return true;
    }

    const std::string &display() const { return _display; }

    void stop() {
        if (_pid <= 0)
            return;
        ::kill(_pid, SIGTERM);
        int status = 0;
        while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
        }
        _pid = -1;
    }

private:
    static bool fail(std::string *why, const char *reason) {
        if (why)
            *why = reason;
        return false;
    }

    static std::string readLine(int fd) {
        std::string line;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, START_TIMEOUT_MS) <= 0)
                return {};
            char c;
            if (::read(fd, &c, 1) != 1)
                return {};
            if (c == '\n')
                return line;
            line += c;
        }
    }

    pid_t _pid = -1;
    std::string _display;
};

} // namespace velmor::test
