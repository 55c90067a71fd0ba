/*
 * Finds the social tests' data files below the source tree and loads one as a string, throwing
 * when it cannot be opened.
 */
#pragma once
// Test keys, cipher texts and certificates made by tests/social/data/make-fixtures.sh.

#include <fstream>
#include <sstream>
#include <string>

namespace velmor::test {

inline std::string fixturePath(const std::string &name) {
    return std::string(VELMOR_SOURCE_DIR) + "/tests/social/data/" + name;
}

inline std::string fixture(const std::string &name) {
    std::ifstream in(fixturePath(name), std::ios::binary);
    if (!in)
        throw std::runtime_error("missing fixture " + name);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    // A final line break from the tool that wrote the file would otherwise become part of the key
    // or cipher text.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

} // namespace velmor::test
