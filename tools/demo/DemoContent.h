#pragma once
// Lays out one version of the demo content as the source tree that `velmor-pack content` reads.
//
// The demo's source (content/demo/):
//   packs/<pack>/...            files every version shares, one folder per content pack
//   versions/<V>/<pack>/...     files of version V, laid over the shared ones
//   media.json                  {"<pack>/<path>": "<generator>"}: sounds and pictures made by
//                               GeneratedMedia (lobbyMusic, clickSound, banner)
// A UI package source "ui/<Name>.json" becomes the descriptor "ui/<Name>_fui.bytes" that the UI
// toolkit asks the resource manager for.

#include <string>

namespace velmor::demo {

struct DemoContentOptions {
    std::string source;
    std::string version;
    std::string out;
    std::string microphone; // where to write the microphone's WAV file; empty: nowhere
};

struct DemoContentResult {
    int files = 0;
    int uiPackages = 0;
    int media = 0;
};

// Throws std::runtime_error with a one-line reason.
DemoContentResult buildDemoContent(const DemoContentOptions &options);

} // namespace velmor::demo
