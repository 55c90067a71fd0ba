/*
 * Holds the table that ties command names to their functions. One function exposes it for listing,
 * the other looks up a name, so a new row serves both.
 */
#include "pack/Commands.h"

#include "pack/BundleCommand.h"
#include "pack/ContentCommand.h"
#include "pack/UiCommand.h"

#include <iterator>

namespace velmor::pack {
namespace {

// Row order is the order in which callers of commands() see the rows.
const Command COMMANDS[] = {
    {"archive", "write a pack archive of every file below a directory", runArchiveCommand},
    {"list", "print the entries of a pack archive", runListCommand},
    {"extract", "unpack a pack archive into a directory", runExtractCommand},
    {"index", "write (or print) a pack's asset index asset_config.bytes", runIndexCommand},
    {"bundle", "write or list an engine bundle file", runBundleCommand},
    {"content", "build a content-server tree and the built-in files", runContentCommand},
    {"keygen", "make an Ed25519 key pair for signed content", runKeygenCommand},
    {"ui", "compile a UI package's JSON source into its descriptor", runUiCommand},
};

} // namespace

const Command *commands(size_t &count) {
    count = std::size(COMMANDS);
    return COMMANDS;
}

const Command *findCommand(std::string_view name) {
    for (const auto &command : COMMANDS) {
        // Compares characters, not pointers, because `name` is a string_view; the match must be
        // exact. An unknown name yields nullptr, which callers must check.
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

} // namespace velmor::pack
