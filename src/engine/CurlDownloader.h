#pragma once
// The download object over the engine's HTTP layer (HttpWorker).
//
// Threads: send() on any thread (normally the main one) queues the request on the HTTP worker,
// which reports progress and completion into each WebRequest, which hands them to the main
// thread. file:// addresses and absolute paths are read on the worker thread too. The destructor
// aborts what is still running and joins the worker.

#include "engine/Downloader.h"
#include "engine/HttpWorker.h"

#include <memory>

namespace velmor::engine {

class CurlDownloader : public Downloader {
public:
    static constexpr int MAX_CONNECTIONS_PER_HOST = 4;
    static constexpr long MAX_REDIRECTS = 10;
    // Streamed requests report at most this often.
    static constexpr double STREAM_REPORT_SECONDS = 0.05;

    // Without a main-thread queue nothing is handed to the main thread: requests never become
    // isDone() and callers wait with WebRequest::waitFinished() (for use off the frame loop).
    explicit CurlDownloader(std::shared_ptr<MainThreadQueue> mainThread);
    ~CurlDownloader() override;
    CurlDownloader(const CurlDownloader &) = delete;
    CurlDownloader &operator=(const CurlDownloader &) = delete;

    WebRequestPtr send(RequestOptions options) override;

    // Requests started and not yet ended (any thread).
    int activeCount() const;

    struct Core;

private:
    std::shared_ptr<MainThreadQueue> _mainThread;
    std::shared_ptr<Core> _core;
};

} // namespace velmor::engine
