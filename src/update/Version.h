#pragma once
// The three-number version record: major, minor and content pack revision, with the text it was
// built from. The text is kept verbatim (leading zeros, signs, blanks) until a number changes;
// then it is rebuilt from the numbers. A text that does not parse leaves -1.-1.-1 with "0.0.0".
//
// Shared by reference (scripts and the update flow hold the same record), hence the
// shared_ptr of DEFUALT. Main thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

class Version {
public:
    static constexpr int32_t UNSET = -1;
    static constexpr const char *UNSET_TEXT = "0.0.0";
    static constexpr const char *DEFAULT_TEXT = "1.0.0";
    static constexpr int PIECES = 3;

    Version();
    explicit Version(std::string_view text);

    int32_t max_version() const { return _max_version; }
    int32_t min_version() const { return _min_version; }
    int32_t pack_version() const { return _pack_version; }
    // Writing the current value leaves the text as it is; any other value rebuilds it.
    void set_max_version(int32_t value);
    void set_min_version(int32_t value);
    void set_pack_version(int32_t value);

    void FillData(const Version &other);
    // True when any of the three numbers differs: callers read it as "an update is needed".
    bool ContainAll(const Version &other) const;
    const std::string &ToString() const { return _version; }

    // Piece `index` of `text` split at ".", or -1 on any failure.
    static int32_t ReadVersion(std::string_view text, int index);
    // Exactly three pieces, each a decimal 32-bit number, or nothing.
    static std::optional<std::array<int32_t, PIECES>> ReadVersionArray(std::string_view text);

    // The shared "1.0.0" record, built on first use.
    static const std::shared_ptr<Version> &DEFUALT();

private:
    void rebuildText();
    void setNumber(int32_t &field, int32_t value);

    int32_t _max_version = UNSET;
    int32_t _min_version = UNSET;
    int32_t _pack_version = UNSET;
    std::string _version = UNSET_TEXT;
};

} // namespace velmor
