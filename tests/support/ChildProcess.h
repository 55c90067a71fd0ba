#pragma once
// Programs the tests start: a command line run to its end with what it printed (runCommand), or a
// child that goes on while the test talks to it (ChildProcess).
//
//     ChildProcess shell({VELMOR_BIN_DIR "/velmor-shell", "--dev", dir});
//     ASSERT_TRUE(shell.waitForPrefix("main: ")) << shell.out();
//     shell.signal(SIGTERM);
//     EXPECT_EQ(shell.wait(), 0);
//
// The child's standard input is /dev/null; its standard output and error are pipes, both drained
// whenever the test waits, so a chatty child never blocks on a full pipe. Every wait is bounded
// by a limit on the steady clock. A child still running when the object goes is killed (SIGKILL)
// and reaped. One thread uses an object.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace velmor::test {

class ChildProcess {
public:
    static constexpr std::chrono::milliseconds LINE_LIMIT{20000};
    static constexpr std::chrono::milliseconds EXIT_LIMIT{20000};

    // How the child ended.
    struct Exit {
        bool ended = false;  // false: still running when the limit passed (it was killed)
        bool exited = false; // ended through exit(), not a signal
        int status = -1;     // the exit status, or the signal that ended it
        std::chrono::milliseconds took{}; // from the start to the end
    };

    explicit ChildProcess(const std::vector<std::string> &args) : _start(Clock::now()) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        if (::pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<char *> argv;
        for (const auto &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        int rc = ::posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        _fds[0] = out[0];
        _fds[1] = err[0];
        for (int fd : _fds)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        if (rc != 0) {
            _pid = -1;
            throw std::runtime_error("cannot start " + args.at(0));
        }
    }
    ~ChildProcess() {
        if (_pid > 0 && !_exit) {
            ::kill(_pid, SIGKILL);
            reap(true);
        }
        for (int fd : _fds)
            if (fd >= 0)
                ::close(fd);
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return _pid; }
    // Everything the child wrote so far on its standard output and error.
    const std::string &out() const { return _out; }
    const std::string &err() const { return _err; }

    // Reads until a whole line of standard output matches; that line, or nothing when the output
    // ends or the limit passes first. Later calls go on after the line that matched.
    std::optional<std::string> waitForLine(const std::function<bool(const std::string &)> &match,
                                           std::chrono::milliseconds limit = LINE_LIMIT) {
        const auto end = Clock::now() + limit;
        for (;;) {
            std::size_t nl;
            while ((nl = _out.find('\n', _lineStart)) != std::string::npos) {
                std::string line = _out.substr(_lineStart, nl - _lineStart);
                _lineStart = nl + 1;
                if (match(line))
                    return line;
            }
            if (_fds[0] < 0 || !drain(end))
                return std::nullopt;
        }
    }
    bool waitForLine(const std::string &line, std::chrono::milliseconds limit = LINE_LIMIT) {
        return waitForLine([&](const std::string &got) { return got == line; }, limit).has_value();
    }
    std::optional<std::string> waitForPrefix(const std::string &prefix,
                                             std::chrono::milliseconds limit = LINE_LIMIT) {
        return waitForLine([&](const std::string &got) { return got.rfind(prefix, 0) == 0; },
                           limit);
    }
    // Reads output until `done` holds, asking again at least every few milliseconds; once the
    // child has ended, what `done` says then. False when the limit passes first.
    bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = LINE_LIMIT) {
        const auto end = Clock::now() + limit;
        for (;;) {
            if (done())
                return true;
            if (ended())
                return done();
            if (Clock::now() >= end)
                return false;
            drain(std::min(end, Clock::now() + POLL_STEP));
        }
    }

    void signal(int number) {
        if (_pid > 0 && !_exit)
            ::kill(_pid, number);
    }
    void kill() { signal(SIGKILL); }

    // Waits for the end, reading the output to it. A child still running at the limit is killed.
    Exit finish(std::chrono::milliseconds limit = EXIT_LIMIT) {
        const auto end = Clock::now() + limit;
        while (!_exit && _pid > 0) {
            if (reap(false))
                break;
            if (Clock::now() >= end) {
                ::kill(_pid, SIGKILL);
                reap(true);
                _exit->ended = false;
                break;
            }
            drain(std::min(end, Clock::now() + POLL_STEP));
        }
        // What the child wrote before it ended is in the pipes now; a grandchild that kept
        // them open is not waited for.
        readAvailable();
        return _exit.value_or(Exit{});
    }
    // The exit status, or -1 when a signal ended the child or it did not end in time.
    int wait(std::chrono::milliseconds limit = EXIT_LIMIT) {
        Exit e = finish(limit);
        return e.ended && e.exited ? e.status : -1;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds POLL_STEP{5};

    // Whether the child has ended, leaving it to finish() to reap.
    bool ended() {
        if (_exit || _pid <= 0)
            return true;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return true;
        return info.si_pid != 0;
    }
    bool reap(bool block) {
        int raw = 0;
        pid_t got;
        do
            got = ::waitpid(_pid, &raw, block ? 0 : WNOHANG);
        while (got < 0 && errno == EINTR);
        if (got != _pid)
            return false;
        Exit e;
        e.ended = true;
        e.exited = WIFEXITED(raw);
        e.status = e.exited ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? WTERMSIG(raw) : -1;
        e.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - _start);
        _exit = e;
        return true;
    }
    // Waits until either pipe has something or `end` passes, then reads what is there. False
    // when the time is up with nothing read.
    bool drain(Clock::time_point end) {
        // poll() passes over closed (negative) entries, so with both closed it only waits.
        pollfd polls[2] = {{_fds[0], POLLIN, 0}, {_fds[1], POLLIN, 0}};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        int ready = ::poll(polls, 2, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR)
            return true;
        if (ready <= 0)
            return false;
        readAvailable();
        return true;
    }
    void readAvailable() {
        std::string *sinks[2] = {&_out, &_err};
        for (int i = 0; i < 2; ++i) {
            while (_fds[i] >= 0) {
                char chunk[4096];
                ssize_t n = ::read(_fds[i], chunk, sizeof chunk);
                if (n > 0) {
                    sinks[i]->append(chunk, static_cast<std::size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n == 0 || errno != EAGAIN) {
                    ::close(_fds[i]);
                    _fds[i] = -1;
                }
                break;
            }
        }
    }

    pid_t _pid = -1;
    int _fds[2] = {-1, -1};
    std::string _out, _err;
    std::size_t _lineStart = 0;
    std::optional<Exit> _exit;
    Clock::time_point _start;
};

// A finished command line: its exit status (-1 when a signal ended it) and what it printed.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Runs `command` through /bin/sh with no input and waits for its end; redirections in the
// command (2>&1, > file) work as in a shell.
inline ProgramRun runCommand(const std::string &command,
                             std::chrono::milliseconds limit = std::chrono::minutes(10)) {
    ChildProcess child({"/bin/sh", "-c", command});
    ProgramRun run;
    run.status = child.wait(limit);
    run.out = child.out();
    run.err = child.err();
    return run;
}

// Runs `work` in a forked copy of the test process and returns the raw wait status: for work whose
// limits or crash must not reach the test process (a file-size limit, a kill). `work` returns the
// child's exit code; an exception out of it exits with 1.
template <class Work> int runInChild(Work work) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = 1;
        try {
            code = work();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace velmor::test
