#pragma once

#include <string>

namespace velmor::client {

// An archive that unpacks below a directory, on the calling thread or in the background.
class IFilePack {
public:
    virtual ~IFilePack() = default;
    virtual void UnPackFileSyn(const std::string &dirPath) = 0;
    virtual void UnPackFile(const std::string &dirPath) = 0;
    virtual float Progress() const = 0;
    virtual bool Complete() const = 0;
    virtual std::string Error() const = 0;
};

} // namespace velmor::client
