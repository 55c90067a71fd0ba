#pragma once
// Where the scripts' source comes from. The state's loader serves both the main file run by
// LuaState::doFile and every `require` (module "a.b" is asked for as "a/b"). Hosts replace it.

#include <optional>
#include <string>
#include <vector>

namespace velmor::bind {

struct Script {
    std::string bytes;
    std::string chunkName; // "@path" for files, so errors name the file
};

class ScriptLoader {
public:
    virtual ~ScriptLoader() = default;
    // Name as asked ("Main.lua", "game/ui"); ".lua" is added by the loader when missing.
    virtual std::optional<Script> read(const std::string &name) = 0;
    // The places tried for a name that was not found, one "\n\tno file '...'" per place.
    virtual std::string searched(const std::string &name) const { return {}; }
};

// The default file lookup: a name with ".lua" appended when missing; a rooted path is read where
// it points, any other name in each search folder in turn.
class FileLoader : public ScriptLoader {
public:
    void addSearchPath(std::string folder);
    const std::vector<std::string> &searchPaths() const { return _paths; }

    std::optional<Script> read(const std::string &name) override;
    std::string searched(const std::string &name) const override;

    static std::string withExtension(const std::string &name);
    static std::optional<std::string> readFile(const std::string &path);

private:
    std::vector<std::string> candidates(const std::string &name) const;
    std::vector<std::string> _paths;
};

} // namespace velmor::bind
