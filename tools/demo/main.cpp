// velmor-demo-content: lays out one version of the demo content for velmor-pack (see --help).
#include "demo/DemoContent.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char *USAGE =
    "usage: velmor-demo-content SRC --version V --out DIR [--microphone FILE]\n"
    "\n"
    "Lays out version V of the demo content in SRC (content/demo) as a source tree for\n"
    "'velmor-pack content': SRC/packs/ with SRC/versions/V/ laid over it, UI package sources\n"
    "ui/NAME.json turned into descriptors ui/NAME_fui.bytes, and the sounds and pictures that\n"
    "SRC/media.json names generated. DIR is emptied first.\n"
    "\n"
    "  --version V        the content version (a folder below SRC/versions/)\n"
    "  --out DIR          the output folder\n"
    "  --microphone FILE  also write the WAV file the demo's microphone plays\n"
    "  --help             this text\n";

} // namespace

int main(int argc, char **argv) {
    velmor::demo::DemoContentOptions options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Called only after a matching option name: ++i takes the next argument, so the main loop
        // does not see it again. With "--out build" at positions 3 and 4, i ends at 4. The next
        // argument is taken even if it starts with a dash.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "velmor-demo-content: %s needs a value\n", arg.c_str());
                // Status 2 marks a usage error, here and below; status 1 is kept for a failed
                // build.
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (arg == "--version") {
            options.version = value();
        } else if (arg == "--out") {
            options.out = value();
        } else if (arg == "--microphone") {
            options.microphone = value();
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "velmor-demo-content: unknown option %s\n", arg.c_str());
            return 2;
        } else {
            // An empty argument also lands here and counts towards the one SRC that is allowed.
            positional.push_back(arg);
        }
    }
    // Checked after the loop, so SRC and the options may come in either order. An option given
    // with an empty value counts as absent.
    if (positional.size() != 1 || options.version.empty() || options.out.empty()) {
        std::fputs("velmor-demo-content: expected SRC, --version V and --out DIR\n", stderr);
        return 2;
    }
    options.source = positional[0];
    try {
        // Failures arrive here as exceptions. The summary line is printed only once the whole
        // build has returned.
        auto result = velmor::demo::buildDemoContent(options);
        std::printf("demo content %s: %d files, %d UI packages, %d generated media\n",
                    options.version.c_str(), result.files, result.uiPackages, result.media);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velmor-demo-content: %s\n", e.what());
        return 1;
    }
}
