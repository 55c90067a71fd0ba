#pragma once
// A child process (velmor-shell in the tests) with its standard output on a pipe, read line by
// line; killed with SIGKILL if it is still running when the object goes.

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace velmor::test {

// A child process with its standard output on a pipe.
class Child {
public:
    explicit Child(const std::vector<std::string> &args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        int rc = ::posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        _out = fds[0];
        if (rc != 0)
            throw std::runtime_error("cannot start " + args[0]);
    }
    ~Child() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            wait();
        }
        ::close(_out);
    }

    // Reads lines until one equals `line` (true) or the output ends or time runs out.
    bool waitForLine(const std::string &line, double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            size_t nl;
            while ((nl = _buffer.find('\n')) != std::string::npos) {
                std::string got = _buffer.substr(0, nl);
                _buffer.erase(0, nl + 1);
                output += got + "\n";
                if (got == line)
                    return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{_out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char chunk[4096];
            ssize_t n = ::read(_out, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            _buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    void kill() { ::kill(_pid, SIGKILL); }
    int wait() {
        int status = 0;
        ::waitpid(_pid, &status, 0);
        _pid = -1;
        return status;
    }

    std::string output;

private:
    pid_t _pid = -1;
    int _out = -1;
    std::string _buffer;
};

} // namespace velmor::test
