#pragma once
// An output file that appears whole or not at all: bytes go to a temporary file beside the
// target, which commit() flushes (unless told the output need not survive a power loss) and
// renames over the target. Without commit() (an error, an
// exception) the temporary file is removed and the target is left as it was.

#include <cstdint>
#include <span>
#include <string>

namespace velmor::pack {

class AtomicOutput {
public:
    // Creates missing parent folders of `target`. Throws std::runtime_error on failure.
    explicit AtomicOutput(std::string target);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput &) = delete;
    AtomicOutput &operator=(const AtomicOutput &) = delete;

    int fd() const { return _fd; }
    const std::string &temporaryPath() const { return _temporary; }
    void write(std::span<const uint8_t> bytes);
    void write(const std::string &bytes);
    void commit(bool durable = true);

private:
    std::string _target;
    std::string _temporary;
    int _fd = -1;
    bool _committed = false;
};

} // namespace velmor::pack
