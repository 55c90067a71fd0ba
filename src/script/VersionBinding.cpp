// The script interface of Version: constructor, FillData, ContainAll, ToString, ReadVersion
// (index 2 when left out), ReadVersionArray, the read-only DEFUALT and the three numbers.
#include "script/Binding.h"

#include "update/Version.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace velmor;

namespace {

constexpr int DEFAULT_PIECE = 2;

// A nil text reads as an absent one: it gives the unparsed record, -1 pieces and no array.
std::string textOf(const std::optional<std::string> &text) {
    return text.value_or("");
}

} // namespace

VELMOR_BINDING(Version) {
    bind::Class<Version>(L, "", "Version")
        // Two forms, a text or nil, so that any other call raises "invalid arguments to ctor
        // method: Version.New".
        .ctor(
            [](const std::string &text) { return std::make_shared<Version>(text); },
            [](std::optional<std::string> text) { return std::make_shared<Version>(textOf(text)); })
        .method("FillData", [](Version &self, const Version &other) { self.FillData(other); })
        .method("ContainAll",
                [](const Version &self, const Version &other) { return self.ContainAll(other); })
        .method("ToString", [](const Version &self) { return self.ToString(); })
        .func(
            "ReadVersion",
            [](std::optional<std::string> text, int index) {
                return Version::ReadVersion(textOf(text), index);
            },
            [](std::optional<std::string> text) {
                return Version::ReadVersion(textOf(text), DEFAULT_PIECE);
            })
        .func("ReadVersionArray",
              [](std::optional<std::string> text) -> std::optional<std::vector<int32_t>> {
                  auto numbers = Version::ReadVersionArray(textOf(text));
                  if (!numbers)
                      return std::nullopt;
                  return std::vector<int32_t>(numbers->begin(), numbers->end());
              })
        .staticReadonly("DEFUALT", [] { return Version::DEFUALT(); })
        .property("max_version", &Version::max_version, &Version::set_max_version)
        .property("min_version", &Version::min_version, &Version::set_min_version)
        .property("pack_version", &Version::pack_version, &Version::set_pack_version);
}
