#pragma once
// The file a download writes its body into, kept across tries so that a download that stopped
// (a stall, a dropped connection, a killed process) continues from the bytes already on disk.
//
// Beside the partial file lies PATH + VALIDATOR_SUFFIX: the address and the validator (ETag, or
// Last-Modified when there is no ETag) of the response whose bytes the file holds. A new try asks
// for the rest with "Range: bytes=N-" and "If-Range: validator"; a server that answers 200 (no
// range support, or the file changed) starts the file from zero, a 206 must continue exactly at
// N. Without a validator nothing is resumed: the bytes on disk could belong to another file.
//
//     ResumableFile file;
//     file.open(path, url, true);                        // before the request
//     headers: Range/If-Range when file.resumeOffset() > 0
//     file.begin(status, headers, error);                // at the final response's headers
//     file.write(data, size); ... file.finish();
//
// Used by one thread at a time (the download worker). The partial file is opened without
// following a symlink, so a link planted in its place is never written through.

#include <cstdint>
#include <map>
#include <string>

namespace velmor::engine {

class ResumableFile {
public:
    static constexpr const char *VALIDATOR_SUFFIX = ".validator";
    // The sidecar holds two short lines; anything longer is not a sidecar of ours.
    static constexpr std::size_t VALIDATOR_LIMIT = 8 * 1024;

    ResumableFile() = default;
    ~ResumableFile();
    ResumableFile(const ResumableFile &) = delete;
    ResumableFile &operator=(const ResumableFile &) = delete;

    // Reads what an earlier try of `url` left at `path`; with `resume` false the file starts
    // from zero whatever is there. False with `error` set when the file cannot be opened.
    bool open(const std::string &path, const std::string &url, bool resume, std::string &error);
    // Bytes already on disk that the server is asked to skip; 0 when nothing is resumed.
    std::uint64_t resumeOffset() const { return _resumeOffset; }
    const std::string &validator() const { return _validator; }

    // At the final response's headers (lower-case names). Takes a 200 (from zero) or a 206 that
    // continues at resumeOffset(); anything else writes nothing. A 416 forgets the partial file,
    // so the next try starts from zero. False with `error` when the body must not be taken.
    bool begin(int status, const std::map<std::string, std::string> &headers, std::string &error);
    bool accepted() const { return _accepted; }
    // Where the body of this response starts in the file.
    std::uint64_t start() const { return _start; }
    std::uint64_t written() const { return _written; }

    bool write(const void *data, std::size_t size, std::string &error);
    // Flushes the bytes to the disk and closes the file.
    bool finish(std::string &error);

    // Removes a partial file and its sidecar.
    static void forget(const std::string &path);
    static std::string validatorPath(const std::string &path) { return path + VALIDATOR_SUFFIX; }

private:
    void close();

    std::string _path, _url, _validator;
    int _fd = -1;
    std::uint64_t _resumeOffset = 0, _start = 0, _written = 0;
    bool _accepted = false;
};

} // namespace velmor::engine
