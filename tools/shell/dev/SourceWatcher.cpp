/*
 * Turns raw inotify events on a folder tree into one callback per burst. The constructor adds the
 * watches and starts the thread, which then sleeps in poll on two descriptors: the inotify one and
 * an eventfd that stop() writes to. The callback goes through the queue and is not called on the
 * watcher thread.
 */
#include "shell/dev/SourceWatcher.h"

#include "engine/Debug.h"

#include <cerrno>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace velmor::shell {
namespace fs = std::filesystem;

namespace {
constexpr uint32_t EVENTS =
    IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY;
}

SourceWatcher::SourceWatcher(std::string root, engine::MainThreadQueue &queue, OnChange onChange)
    : _root(std::move(root)), _queue(queue), _onChange(std::move(onChange)) {
    _fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    _wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (_fd < 0 || _wake < 0)
        throw std::runtime_error("cannot watch '" + _root + "': inotify is not available");
    watchTree(_root);
    // Started last, because run() uses both descriptors and the watch list as soon as it begins.
    _thread = std::thread([this] { run(); });
}

SourceWatcher::~SourceWatcher() {
    // The thread must have ended before its descriptors are closed, or it could poll a closed or
    // reused number.
    stop();
    if (_fd >= 0)
        ::close(_fd);
    if (_wake >= 0)
        ::close(_wake);
}

void SourceWatcher::stop() {
    if (!_thread.joinable())
        return;
    uint64_t one = 1;
    (void)!::write(_wake, &one, sizeof one);
    _thread.join();
}

void SourceWatcher::watchTree(const std::string &folder) {
    std::error_code ec;
    std::vector<std::string> folders{folder};
    // An error ends the walk early; the folders found so far are still watched.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            folders.push_back(it->path().string());
    for (const auto &f : folders) {
        if (_folders >= MAX_FOLDERS) {
            engine::Debug::LogWarning("dev: more than " + std::to_string(MAX_FOLDERS) +
                                      " folders; changes below " + f + " are not seen");
            return;
        }
        // run() passes the whole root again for a new folder, so paths already watched are skipped
        // and not counted twice.
        if (_watched.count(f))
            continue;
        if (inotify_add_watch(_fd, f.c_str(), EVENTS | IN_ONLYDIR) >= 0) {
            _watched.insert(f);
            ++_folders;
        }
    }
}

void SourceWatcher::run() {
    bool pending = false;
    Clock::time_point first{};
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        pollfd fds[2] = {{_fd, POLLIN, 0}, {_wake, POLLIN, 0}};
        // Each event restarts the quiet wait: writes at 0, 20 and 40 ms give one callback at about
        // 65 ms, carrying the time of the first.
        int ready = ::poll(fds, 2, pending ? QUIET_MS : -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // Checked before the burst is reported, so stopping drops a pending change.
        if (fds[1].revents & POLLIN)
            return;
        if (ready == 0 && pending) {
            pending = false;
            Clock::time_point when = first;
            _queue.post([this, when] { _onChange(when); });
            continue;
        }
        ssize_t n = ::read(_fd, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        if (!pending) {
            pending = true;
            first = Clock::now();
        }
        // A new folder is watched too; its files may have been written before the watch, so
        // the change that follows covers them.
        for (char *p = buffer; p < buffer + n;) {
            auto *event = reinterpret_cast<inotify_event *>(p);
            if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && (event->mask & IN_ISDIR))
                watchTree(_root);
            // Records vary in size: len bytes of name follow each header.
            p += sizeof(inotify_event) + event->len;
        }
    }
}

} // namespace velmor::shell
