// velmor-demo-media: the voice and share-picture servers of the development servers, on their
// own, for the demo until velmor-devserver starts them itself (see --help).
#include "devserver/PictureServer.h"
#include "devserver/VoiceServer.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

const char *USAGE = "usage: velmor-demo-media [--host ADDR] [--seconds S]\n"
                    "\n"
                    "Starts the voice server and the share-picture server on free loopback ports\n"
                    "and prints one line each, then runs until interrupted (or for S seconds):\n"
                    "  'voice upload URL'    (voice_upload_url of the init configuration)\n"
                    "  'voice download URL'  (voice_download_url)\n"
                    "  'share picture URL'   (the url scripts pass to QRCodePicture.Take)\n";

// The only state shared between the signal handler and the main loop.
std::atomic<bool> stopRequested{false};

// Does no more than store a flag, since little else is allowed inside a signal handler; the
// servers are stopped in main.
void onSignal(int) {
    stopRequested = true;
}

} // namespace

int main(int argc, char **argv) {
    std::string host = "127.0.0.1";
    // A negative value means no time limit, so 0 ends the program right after the addresses are
    // printed.
    double seconds = -1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if ((arg == "--host" || arg == "--seconds") && i + 1 < argc) {
            // An option in last place has no value, fails the i + 1 test and is reported as a bad
            // argument.
            std::string value = argv[++i];
            if (arg == "--host")
                host = value;
            else
                seconds = std::atof(value.c_str());
        } else {
            std::fprintf(stderr, "velmor-demo-media: bad argument %s\n", arg.c_str());
            return 2;
        }
    }
    // Installed before the servers start, so an early interrupt also leaves through the stop calls
    // below.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    velmor::devserver::VoiceServer voice;
    velmor::devserver::PictureServer pictures;
    try {
        voice.start(0, host);
        pictures.start(0, host);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velmor-demo-media: %s\n", e.what());
        return 1;
    }
    // The endl flushes, so a program that reads these lines through a pipe gets them while the
    // servers run.
    std::cout << "voice upload " << voice.uploadUrl() << "\n"
              << "voice download " << voice.downloadBase() << "\n"
              << "share picture " << pictures.shareUrl() << std::endl;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Polls the flag, so an interrupt takes effect within about 20 ms. With negative seconds the
    // end time lies in the past, but the first test keeps it from being looked at.
    while (!stopRequested && (seconds < 0 || std::chrono::steady_clock::now() < end))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pictures.stop();
    voice.stop();
    return 0;
}
