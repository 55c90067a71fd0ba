/*
 * Pins down the lifetime rules of the Singleton template: the first access creates and
 * initialises, later ones return the same object, and after destruction the next access builds a
 * new one. The counters are static, so they outlive the instances and can tell a second
 * construction from reuse.
 */
#include "log/Singleton.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmor {
namespace {

struct Counters {
    static inline int constructed = 0;
    static inline int inits = 0;
    static inline int uninits = 0;
    static void clear() { constructed = inits = uninits = 0; }
};

class Service : public Singleton<Service> {
public:
    Service() { ++Counters::constructed; }
    void Init() override { ++Counters::inits; }
    void UnInit() override { ++Counters::uninits; }
    int value = 0;
};

class FailingService : public Singleton<FailingService> {
public:
    void Init() override { throw std::runtime_error("set-up failed"); }
};

TEST(Singleton, CreatesOnFirstAccessInitialisesOnceAndDestroys) {
    Counters::clear();
    ASSERT_FALSE(Service::HasInstance());
    Service::GetInstance().value = 7;
    EXPECT_TRUE(Service::HasInstance());
    EXPECT_EQ(Service::instance().value, 7);
    EXPECT_EQ(&Service::instance(), &Service::GetInstance());
    EXPECT_EQ(Counters::constructed, 1);
    EXPECT_EQ(Counters::inits, 1);

    Service::DestroyInstance();
    EXPECT_FALSE(Service::HasInstance());
    EXPECT_EQ(Counters::uninits, 1);
    // With no instance left, a second destroy must not run UnInit again.
    Service::DestroyInstance();
    EXPECT_EQ(Counters::uninits, 1);

    // The value is 0 and not the 7 set earlier, so this is a new object.
    EXPECT_EQ(Service::GetInstance().value, 0);
    EXPECT_EQ(Counters::constructed, 2);
    Service::DestroyInstance();
}

TEST(Singleton, FailingInitLeavesTheInstanceCreated) {
    EXPECT_THROW(FailingService::GetInstance(), std::runtime_error);
    EXPECT_TRUE(FailingService::HasInstance());
    // The object already exists, so this access returns it without running Init, which would throw
    // again.
    EXPECT_NO_THROW(FailingService::GetInstance());
    FailingService::DestroyInstance();
    EXPECT_FALSE(FailingService::HasInstance());
}

} // namespace
} // namespace velmor
