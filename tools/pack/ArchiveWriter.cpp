/*
 * Turns a directory tree into one archive in two stages. The walk lists regular files with a
 * stored name, a source path and the size seen at that moment, and the list is sorted by name.
 * Writing then checks the list against the format's limits, builds the whole entry table from the
 * recorded sizes and streams the sources after it in list order. Because the table goes out before
 * the data, copying must deliver exactly the recorded size of each file or throw. The output goes
 * through AtomicOutput, so a throw leaves the target unreplaced.
 */
#include "pack/ArchiveWriter.h"

#include "engine/Files.h"
#include "pack/AtomicOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velmor::pack {
namespace {

constexpr size_t COPY_CHUNK = 1024 * 1024;

// Keeps only the low 16 bits, lowest byte first: 0x1234 becomes 34 12. Higher bits are dropped
// silently, so validate() has to bound the entry count and name lengths first.
void putLe16(std::string &out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void putLe32(std::string &out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// Takes the part from the last dot on, dot included: "a.tar.gz" gives ".gz", while "a" and "a."
// give an empty string. Unlike std::filesystem's extension(), a name such as ".meta" counts wholly
// as extension, so a filter on ".meta" matches it.
std::string extensionOf(const fs::path &path) {
    std::string name = path.filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size())
        return {};
    return name.substr(dot);
}

// Compares the files themselves rather than the spelling of the paths, so "out.pak" and
// "./out.pak" match. If the output does not exist yet, equivalent() sets ec and returns false.
bool samePath(const fs::path &a, const std::string &b) {
    if (b.empty())
        return false;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// Call it straight after the failing call, before anything else can change errno.
[[noreturn]] void failErrno(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

class InputFile {
public:
    explicit InputFile(const std::string &path) : _fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        // A throw from the constructor means the destructor does not run, so close() never sees
        // -1.
        if (_fd < 0)
            failErrno("cannot read " + path);
    }
    ~InputFile() { ::close(_fd); }
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;
    int fd() const { return _fd; }

private:
    int _fd;
};

void writeAll(int fd, const char *data, size_t size) {
    if (!engine::Files::writeAll(fd, data, size))
        failErrno("cannot write the archive");
}

// Copies exactly `size` bytes of the source to the output; a file that changed size since it
// was listed is an error rather than a silently wrong archive. The kernel copies the bytes where
// it can; otherwise (or after any error of its copy) a bounded buffer does.
void copyInto(const ArchiveFile &file, int outFd) {
    InputFile in(file.sourcePath);
    int64_t left = file.size;
    bool kernelCopy = true;
    std::vector<char> buffer;
    while (left > 0) {
        ssize_t n;
        if (kernelCopy) {
            // Null offsets make the call use and advance both descriptors' own positions. The
            // fallback below can therefore take over in the middle of a file, and the next file
            // lands right behind this one.
            n = ::copy_file_range(in.fd(), nullptr, outFd, nullptr, static_cast<size_t>(left), 0);
            if (n < 0 && errno != EINTR) {
                // A genuine fault, such as a full disk, shows up again in the fallback's read or
                // write, which report it.
                kernelCopy = false;
                continue;
            }
        } else {
            if (buffer.empty())
                buffer.resize(COPY_CHUNK);
            // Asking for no more than `left` keeps bytes beyond the recorded size out of the
            // archive, where they would shift all later offsets.
            n = ::read(in.fd(), buffer.data(),
                       static_cast<size_t>(std::min<int64_t>(left, COPY_CHUNK)));
            if (n < 0 && errno != EINTR)
                failErrno("cannot read " + file.sourcePath);
            if (n > 0)
                writeAll(outFd, buffer.data(), static_cast<size_t>(n));
        }
        if (n < 0)
            continue; // interrupted
        // End of file with bytes still owed: the table already promises the recorded length.
        if (n == 0)
            throw std::runtime_error(file.sourcePath + " shrank while the archive was written");
        left -= n;
    }
    char probe;
    // Also reached for a recorded size of 0, where the loop does not run at all.
    if (::read(in.fd(), &probe, 1) > 0)
        throw std::runtime_error(file.sourcePath + " grew while the archive was written");
}

} // namespace

namespace {

// The walk of a content root: names are the paths below the root as the tree shows them, a
// symlinked file is archived with its target's bytes under the link's own name, a symlinked
// folder is walked as if it were there, and nothing outside the root is ever read.
class TreeWalk {
public:
    // Holds references to the caller's arguments, which must outlive the walk; collect() creates
    // and runs the object in one statement. The root is made canonical because insideRoot()
    // compares it with canonical targets.
    TreeWalk(const fs::path &root, const std::vector<std::string> &excluded,
             const std::string &skipPath, std::vector<std::string> &skipped,
             std::vector<ArchiveFile> &files)
        : _root(fs::canonical(root)), _excluded(excluded), _skipPath(skipPath), _skipped(skipped),
          _files(files) {}

    void run() { folder(_root, ""); }

private:
    // Compares whole path pieces: with root /data/src, /data/src/a gives "a" and is inside, while
    // /data/src2 gives "../src2" and is outside although the strings share a prefix.
    bool insideRoot(const fs::path &real) const {
        auto rel = real.lexically_relative(_root);
        return !rel.empty() && *rel.begin() != "..";
    }

    // `real` is where the folder lies on disk and `prefix` the name it has in the archive; below a
    // symlinked folder the two differ.
    void folder(const fs::path &real, const std::string &prefix) {
        // The folders being walked right now: a link back to one of them is a loop.
        _active.insert(real);
        std::vector<fs::directory_entry> entries(fs::directory_iterator(real), {});
        // Directory iteration has no fixed order. Sorting makes the order of the skipped lines,
        // and which problem is thrown first, repeatable.
        std::sort(entries.begin(), entries.end(),
                  [](const auto &a, const auto &b) { return a.path() < b.path(); });
        for (const auto &entry : entries) {
            const std::string name = prefix.empty()
                                         ? entry.path().filename().string()
                                         : prefix + "/" + entry.path().filename().string();
            std::error_code ec;
            fs::path target = entry.path();
            if (entry.is_symlink(ec)) {
                target = fs::canonical(entry.path(), ec);
                if (ec) {
                    _skipped.push_back(name + ": a broken symlink");
                    continue;
                }
                if (!insideRoot(target))
                    throw std::runtime_error(
                        name + " is a symlink that leads outside the content root (to " +
                        target.string() + ")");
            }
            fs::file_status status = fs::status(target, ec);
            if (fs::is_directory(status)) {
                fs::path realFolder = fs::canonical(target, ec);
                if (ec)
                    continue;
                if (_active.count(realFolder)) {
                    _skipped.push_back(name +
                                       ": a symlink to a folder that holds it, not followed");
                    continue;
                }
                folder(realFolder, name);
                continue;
            }
            if (!fs::is_regular_file(status)) {
                _skipped.push_back(name + ": not a regular file");
                continue;
            }
            if (samePath(target, _skipPath))
                continue;
            // Extensions count from the name in the archive, the link's name for a link.
            if (std::find(_excluded.begin(), _excluded.end(), extensionOf(entry.path())) !=
                _excluded.end())
                continue;
            // The size recorded here goes into the table, and copyInto() later holds the file to
            // it.
            _files.push_back({name, target.string(), static_cast<int64_t>(fs::file_size(target))});
        }
        // Once left, a folder may be entered again: two sibling links to one folder are both
        // walked, and its files are stored under both names.
        _active.erase(real);
    }

    fs::path _root;
    const std::vector<std::string> &_excluded;
    const std::string &_skipPath;
    std::vector<std::string> &_skipped;
    std::vector<ArchiveFile> &_files;
    std::set<fs::path> _active;
};

// The name as the reader resolves it: "." and empty pieces dropped. Empty when a piece is "..",
// the name is absolute or holds a NUL or a backslash (no file inside the archive's target).
std::string resolvedName(const std::string &name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos ||
        name.find('\\') != std::string::npos)
        return {};
    std::string out;
    size_t start = 0;
    // For "a//./b" the pieces are "a", "", "." and "b", which leaves "a/b". A name made only of
    // dropped pieces, such as ".", comes out empty and is refused by validate().
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string piece = name.substr(start, end - start);
        if (piece == "..")
            return {};
        if (!piece.empty() && piece != ".")
            out += (out.empty() ? "" : "/") + piece;
        start = end + 1;
    }
    return out;
}

} // namespace

std::vector<ArchiveFile> ArchiveWriter::collect(const std::string &srcDir,
                                                const std::vector<std::string> &excluded,
                                                const std::string &skipPath,
                                                std::vector<std::string> &skipped) {
    std::error_code ec;
    if (!fs::exists(srcDir, ec))
        throw std::runtime_error(srcDir + ": no such directory");
    if (!fs::is_directory(srcDir, ec))
        throw std::runtime_error(srcDir + " is not a directory");
    std::vector<ArchiveFile> files;
    TreeWalk(srcDir, excluded, skipPath, skipped, files).run();
    // The walk's order is not byte order: it visits folder "a" before "a.txt", yet "a.txt" sorts
    // before "a/b" because '.' is 0x2e and '/' is 0x2f.
    std::sort(files.begin(), files.end(),
              [](const ArchiveFile &a, const ArchiveFile &b) { return a.name < b.name; });
    return files;
}

void ArchiveWriter::validate(const std::vector<ArchiveFile> &files) {
    if (files.size() > MAX_ENTRIES)
        throw std::runtime_error("too many files: " + std::to_string(files.size()) +
                                 " (an archive holds at most " + std::to_string(MAX_ENTRIES) + ")");
    std::unordered_set<std::string> names;
    // Starts at the 4 header bytes. The first loop adds each table row, the second the data, so
    // the total is the final archive size. It is 64-bit because the rows alone can pass 2^31.
    int64_t total = 4;
    for (const auto &file : files) {
        if (file.name.empty())
            throw std::runtime_error("an entry has an empty name");
        if (file.name.size() > MAX_NAME_BYTES)
            throw std::runtime_error("name too long for the format (" +
                                     std::to_string(file.name.size()) + " bytes, at most " +
                                     std::to_string(MAX_NAME_BYTES) +
                                     "): " + file.name.substr(0, 80) + "...");
        // The reader writes "./a.txt" and "a.txt" to one file: they are one name.
        std::string resolved = resolvedName(file.name);
        if (resolved.empty())
            throw std::runtime_error("an entry name must stay inside the archive: " +
                                     file.name.substr(0, 80));
        if (!names.insert(resolved).second)
            throw std::runtime_error("duplicate entry name: " + file.name);
        // Counts the name as stored, not as resolved, since table() writes it unchanged: 2 bytes
        // of name length, the name, then 4 each for offset and length.
        total += 2 + static_cast<int64_t>(file.name.size()) + 8;
    }
    for (const auto &file : files) {
        // Checked before adding, so a huge single file gets its own message.
        if (file.size > MAX_ARCHIVE_BYTES)
            throw std::runtime_error(file.name + " is over 2 GiB (" + std::to_string(file.size) +
                                     " bytes); an archive entry must stay below 2^31 bytes");
        total += file.size;
        if (total > MAX_ARCHIVE_BYTES)
            throw std::runtime_error("the archive would reach " + std::to_string(total) +
                                     " bytes at " + file.name +
                                     "; an archive must stay below 2^31 bytes");
    }
}

std::string ArchiveWriter::table(const std::vector<ArchiveFile> &files) {
    // Offsets count from the start of the archive, so the table's size is needed before the first
    // row. Files "a.txt" (3 bytes) and "b/c" (10 bytes) give 4 + 15 + 13 = 32; their offsets are
    // 32 and 35, and the archive ends at 45.
    size_t tableBytes = 4;
    for (const auto &file : files)
        tableBytes += 2 + file.name.size() + 8;
    std::string out;
    out.reserve(tableBytes);
    putLe16(out, RESERVED);
    putLe16(out, static_cast<uint32_t>(files.size()));
    // The narrowing casts here and below rely on validate() having passed; table() checks nothing
    // itself.
    auto offset = static_cast<uint32_t>(tableBytes);
    for (const auto &file : files) {
        putLe16(out, static_cast<uint32_t>(file.name.size()));
        out += file.name;
        putLe32(out, offset);
        putLe32(out, static_cast<uint32_t>(file.size));
        offset += static_cast<uint32_t>(file.size);
    }
    return out;
}

void ArchiveWriter::write(const std::vector<ArchiveFile> &files, const std::string &out,
                          const Progress &progress, bool durable) {
    // Comes before AtomicOutput, so a list that breaks a limit creates neither folders nor a
    // temporary file.
    validate(files);
    AtomicOutput output(out);
    output.write(table(files));
    for (size_t i = 0; i < files.size(); ++i) {
        copyInto(files[i], output.fd());
        if (progress)
            progress(i + 1, files.size());
    }
    output.commit(durable);
}

} // namespace velmor::pack
