/*
 * Implements a command that either lists a bundle or writes one. Writing first parses the whole
 * command line into an output path, a compression flag and a list of inputs, each paired with the
 * options that preceded it. Only then are the inputs handed to a BundleWriter, which writes the
 * output in one call at the end. Errors travel as exceptions to runBundleCommand, which turns them
 * into one line on stderr and an exit status.
 */
#include "BundleCommand.h"

#include "engine/BundleFile.h"
#include "engine/BundleWriter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velmor::engine::BundleAssetKind;
using velmor::engine::BundleFile;
using velmor::engine::BundleWriter;

constexpr const char *USAGE =
    "usage: velmor-pack bundle OUT [--compress] [[--name NAME] [--type KIND] [--no-preload] "
    "INPUT]...\n"
    "       velmor-pack bundle --list BUNDLE\n"
    "\n"
    "Writes the bundle file OUT from the INPUT files and directories, in the order given.\n"
    "A file becomes one asset named after the file (extension included) unless --name is\n"
    "given; a directory adds every file below it, named by its path relative to the directory\n"
    "with '/' separators, in sorted order. --type, --name and --no-preload apply to the next\n"
    "INPUT only.\n"
    "\n"
    "  --compress      zlib-compress payloads where that makes them smaller\n"
    "  --name NAME     asset name of the next file\n"
    "  --type KIND     audio (WAV), texture (PNG/JPEG), text or template; by default from the\n"
    "                  extension: .wav audio, .png/.jpg/.jpeg texture, .prefab/.template\n"
    "                  template, anything else text\n"
    "  --no-preload    the next audio clips load their audio data only when asked\n"
    "  --list BUNDLE   print one line per asset: name, kind, size, flags\n"
    "  --help          this text\n";

// Marks mistakes in the command line, which exit with 2 instead of 1.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Matches exactly, case included. An empty result means an unknown word, which the caller must
// reject: passed on, it would look the same as no --type at all.
std::optional<BundleAssetKind> parseKind(const std::string &text) {
    if (text == "audio")
        return BundleAssetKind::AudioClip;
    if (text == "texture")
        return BundleAssetKind::Texture;
    if (text == "text")
        return BundleAssetKind::TextAsset;
    if (text == "template")
        return BundleAssetKind::ObjectTemplate;
    return std::nullopt;
}

int listBundle(const std::string &path) {
    std::string error;
    auto file = BundleFile::open(path, error);
    // A failed open that leaves `error` empty is reported as a missing file.
    if (!file)
        throw std::runtime_error(path + ": " + (error.empty() ? "no such file" : error));
    for (const auto &e : file->entries()) {
        // Each flag brings its own leading space, so the format string needs no separator: a size
        // of 1234 with both flags prints as "1234 preload zlib", and without flags nothing trails
        // the size.
        std::string flags;
        // The preload flag is shown for audio clips alone, as it has no meaning for the other
        // kinds.
        if (e.kind == BundleAssetKind::AudioClip)
            flags += e.preloadsAudio() ? " preload" : "";
        if (e.compressed())
            flags += " zlib";
        std::printf("%s %s %llu%s\n", e.name.c_str(), velmor::engine::bundleAssetKindName(e.kind),
                    static_cast<unsigned long long>(e.rawSize), flags.c_str());
    }
    return 0;
}

// The options collected since the last INPUT. An unset name or kind is passed to the writer as
// unset, leaving the choice to it.
struct Pending {
    std::optional<std::string> name;
    std::optional<BundleAssetKind> kind;
    bool preload = true;
};

void addInput(BundleWriter &writer, const std::string &input, const Pending &pending) {
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
        // One name cannot serve several files, whereas the kind and preload options are applied to
        // each file of the directory.
        if (pending.name)
            throw UsageError("--name cannot name a directory: " + input);
        std::vector<fs::path> files;
        for (const auto &entry : fs::recursive_directory_iterator(input))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        // Directory iteration has no fixed order; sorting gives the same asset order for the same
        // tree.
        std::sort(files.begin(), files.end());
        for (const auto &f : files)
            writer.addFile(f.string(), fs::relative(f, input).generic_string(), pending.kind,
                           pending.preload);
        return;
    }
    // The error_code overload turns a missing path into false, so it gets the message below
    // instead of a filesystem exception.
    if (!fs::is_regular_file(input, ec))
        throw std::runtime_error(input + ": no such file");
    writer.addFile(input, pending.name, pending.kind, pending.preload);
}

int writeBundle(const std::vector<std::string> &args) {
    std::optional<std::string> out;
    bool compress = false;
    std::vector<std::pair<std::string, Pending>> inputs;
    Pending pending;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Returns the argument after the current option and moves i onto it, so the loop does not
        // see it again. The next argument is taken whatever it looks like, even with a leading
        // '-'.
        auto value = [&]() -> const std::string & {
            if (i + 1 >= args.size())
                throw UsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--compress") {
            compress = true;
        } else if (a == "--name") {
            pending.name = value();
        } else if (a == "--type") {
            const std::string &kind = value();
            pending.kind = parseKind(kind);
            if (!pending.kind)
                throw UsageError("unknown kind: " + kind);
        } else if (a == "--no-preload") {
            pending.preload = false;
        } else if (a.size() > 1 && a[0] == '-') {
            throw UsageError("unknown option: " + a);
        } else if (!out) {
            // The first plain argument is OUT. It leaves `pending` alone, so options given before
            // OUT still reach the first INPUT.
            out = a;
        } else {
            // Stores a copy of the options and then resets them. In "out --name hit a.wav b.png",
            // a.wav is stored with the name "hit" and b.png with the defaults.
            inputs.emplace_back(a, pending);
            pending = Pending{};
        }
    }
    if (!out)
        throw UsageError("missing OUT");
    if (inputs.empty())
        throw UsageError("no INPUT given");
    // Built after parsing because --compress may stand anywhere and holds for the whole bundle.
    BundleWriter writer({compress});
    for (const auto &[input, options] : inputs)
        addInput(writer, input, options);
    writer.writeTo(*out);
    std::printf("bundle: wrote %s (%zu assets, %llu bytes)\n", out->c_str(), writer.size(),
                static_cast<unsigned long long>(fs::file_size(*out)));
    return 0;
}

} // namespace

int runBundleCommand(int argc, char **argv) {
    // Drops the command's own name; with argc 0 the range is empty instead of starting past its
    // end.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        if (args.empty())
            throw UsageError("missing OUT");
        // Looked for among all arguments before any parsing, so --help wins even in an otherwise
        // wrong command line.
        if (std::find(args.begin(), args.end(), "--help") != args.end()) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        // Recognised only as the first argument; as an option further on, writeBundle() rejects it
        // as unknown.
        if (args[0] == "--list") {
            if (args.size() != 2)
                throw UsageError("--list takes exactly one BUNDLE");
            return listBundle(args[1]);
        }
        return writeBundle(args);
    } catch (const UsageError &e) {
        std::fprintf(stderr, "velmor-pack bundle: %s (see --help)\n", e.what());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "velmor-pack bundle: %s\n", e.what());
        return 1;
    }
}
