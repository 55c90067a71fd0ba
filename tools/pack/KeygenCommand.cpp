// velmor-pack keygen PREFIX
#include "pack/CommandLine.h"
#include "pack/Commands.h"

#include "update/ContentSignature.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace velmor::pack;
using velmor::ContentSignature;

constexpr const char *USAGE =
    "usage: velmor-pack keygen PREFIX\n"
    "\n"
    "Makes an Ed25519 key pair for signed content:\n"
    "  PREFIX.key   the private key, PEM (PKCS#8), readable by its owner only; give it to\n"
    "               'velmor-pack content --sign' and keep it off the content server\n"
    "  PREFIX.pub   the public key as one line of base64 (DER SubjectPublicKeyInfo): the value\n"
    "               of the shell's content_public_key setting\n"
    "Refuses to overwrite an existing PREFIX.key or PREFIX.pub.\n"
    "\n"
    "  --help   this text\n";

// Creates the file (never over an existing one) and writes all of `text`.
void writeNew(const std::string &path, const std::string &text, mode_t mode) {
    // O_EXCL makes the open fail when anything already has this name, even if it appeared after
    // keygen() looked, and the mode is set at creation, so the private key has no moment with
    // wider permissions than 0600.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < text.size()) {
        // write() may take fewer bytes than asked, so each round continues from `done`; a call
        // interrupted by a signal wrote nothing and is repeated.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first because close() and unlink() may change errno before the message is
            // built.
            int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

int keygen(const std::vector<std::string> &args) {
    if (args.size() != 1 || args[0].empty())
        throw UsageError("expected PREFIX");
    const std::string keyPath = args[0] + ".key", pubPath = args[0] + ".pub";
    std::error_code ec;
    // Both names are checked before a key is made. symlink_status() does not follow links, so a
    // dangling link counts as existing, and a path whose status cannot be read is refused too.
    for (const auto &path : {keyPath, pubPath})
        if (std::filesystem::symlink_status(path, ec).type() !=
            std::filesystem::file_type::not_found)
            throw std::runtime_error(path + " already exists; not overwriting a key");
    ContentSignature::Key key = ContentSignature::generate();
    writeNew(keyPath, ContentSignature::privateKeyPem(key), 0600);
    // The two files stand or fall together: a PREFIX.key left behind without its PREFIX.pub would
    // make the next run with the same prefix refuse to start.
    try {
        writeNew(pubPath, ContentSignature::publicKeyText(key) + "\n", 0644);
    } catch (...) {
        ::unlink(keyPath.c_str());
        throw;
    }
    std::printf("keygen: wrote %s and %s\n", keyPath.c_str(), pubPath.c_str());
    return EXIT_OK;
}

} // namespace

int runKeygenCommand(int argc, char **argv) {
    return runCommand("keygen", USAGE, argc, argv, keygen);
}
