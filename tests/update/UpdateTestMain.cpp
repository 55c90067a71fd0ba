// The persistent data path is read once by FileManager's cached paths, so the whole suite uses
// one fixed value. It is only used as text; nothing is created there.
#include "engine/Paths.h"

#include <gtest/gtest.h>

namespace {

class PathsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        velmor::engine::Paths::setPersistentDataPath("/velmor-test/persistent");
        velmor::engine::Paths::setDataPath("/velmor-test/data");
    }
};

const auto *const environment = ::testing::AddGlobalTestEnvironment(new PathsEnvironment);

} // namespace
