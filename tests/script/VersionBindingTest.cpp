// Version as scripts see it: names, argument forms, error texts and shared records.
#include "bind/Bind.h"
#include "bind/LuaTestUtil.h"
#include "update/Version.h"

#include <gtest/gtest.h>

namespace velmor::script {
// Declared by hand so that the fixture can register the class on its own Lua state, without
// starting the application.
void bindVersion(lua_State *L);
}

namespace velmor {
namespace {

using bind::test::eval;
using bind::test::runError;

// GoogleTest builds a new fixture for each test, so Lua globals such as v, a and arr do not leak
// from one test to the next. State kept on the C++ side, such as the record behind
// Version::DEFUALT(), does outlive the fixture.
class VersionBindingTest : public ::testing::Test {
protected:
    void SetUp() override { script::bindVersion(state.get()); }

    std::string str(const std::string &expression) { return eval<std::string>(state, expression); }
    int num(const std::string &expression) { return eval<int>(state, expression); }
    bool yes(const std::string &expression) { return eval<bool>(state, expression); }
    // The message is searched for as a substring, so a script position in front of it does no
    // harm. A source that raises nothing gives an empty error text, which cannot contain the
    // message, so the check fails then too.
    void expectError(const std::string &source, const std::string &message) {
        std::string error = runError(state, source);
        EXPECT_NE(error.find(message), std::string::npos) << source << " -> " << error;
    }

    bind::LuaState state;
};

TEST_F(VersionBindingTest, ConstructsParsesAndRebuildsText) {
    state.doString("v = Version.New('01.2.3')");
    EXPECT_EQ(str("v:ToString()"), "01.2.3");
    EXPECT_EQ(num("v.max_version"), 1);
    EXPECT_EQ(num("v.pack_version"), 3);
    state.doString("v.min_version = 2");
    EXPECT_EQ(str("v:ToString()"), "01.2.3") << "writing the same value keeps the text";
    // A real change rebuilds the text from the three numbers, so '01.2.3' becomes '5.2.3' and the
    // old spelling with its leading zero is gone.
    state.doString("v.max_version = 5");
    EXPECT_EQ(str("v:ToString()"), "5.2.3");

    // Parts that are not numbers read as 0, while a nil text gives -1, so the two cases stay
    // distinguishable.
    EXPECT_EQ(str("Version.New('a.b.c'):ToString()"), "0.0.0");
    EXPECT_EQ(num("Version.New(nil).max_version"), -1);
}

TEST_F(VersionBindingTest, FillDataAndContainAllShareRecords) {
    state.doString("a = Version.New('02.0.0') b = Version.New('1.2.3') b:FillData(a)");
    // The text is copied along with the numbers: rebuilt from numbers it would read '2.0.0'.
    EXPECT_EQ(str("b:ToString()"), "02.0.0");
    EXPECT_FALSE(yes("a:ContainAll(b)"));
    EXPECT_TRUE(yes("Version.New('1.2.3'):ContainAll(Version.New('1.2.4'))"));
    // Both texts parse to 1, 2 and 3, so equal numbers alone do not make the answer true.
    EXPECT_FALSE(yes("Version.New('01.2.3'):ContainAll(Version.New('1.2.3'))"));
}

TEST_F(VersionBindingTest, StaticFunctions) {
    EXPECT_EQ(num("Version.ReadVersion('1.2.3')"), 3) << "the index defaults to 2";
    EXPECT_EQ(num("Version.ReadVersion('1.2.3', 0)"), 1);
    EXPECT_EQ(num("Version.ReadVersion('1.2.3', 5)"), -1);
    EXPECT_EQ(num("Version.ReadVersion(nil, 0)"), -1);
    // A leading space and a plus sign are accepted, giving 4, 5 and 6. The Lua table counts from
    // 1, so the sum below is 400 + 50 + 6 = 456.
    state.doString("arr = Version.ReadVersionArray(' 4.+5.6')");
    EXPECT_EQ(num("#arr"), 3);
    EXPECT_EQ(num("arr[1] * 100 + arr[2] * 10 + arr[3]"), 456);
    // Two parts give nil rather than a shorter table.
    EXPECT_TRUE(yes("Version.ReadVersionArray('1.2') == nil"));
}

TEST_F(VersionBindingTest, DefualtIsTheSharedReadOnlyRecord) {
    EXPECT_EQ(str("Version.DEFUALT:ToString()"), "1.0.0");
    EXPECT_TRUE(yes("Version.DEFUALT == Version.DEFUALT"));
    expectError("Version.DEFUALT = Version.New('2.0.0')", "read only");
    // The record itself is shared: a change through the script shows in C++.
    state.doString("Version.DEFUALT.pack_version = 9");
    EXPECT_EQ(Version::DEFUALT()->ToString(), "1.0.9");
    // The record lives as long as the process, so the 9 must be undone here or later tests would
    // see 1.0.9.
    Version::DEFUALT()->set_pack_version(0);
    EXPECT_EQ(Version::DEFUALT()->ToString(), "1.0.0");
}

TEST_F(VersionBindingTest, WrongCallsRaiseTheInterfaceErrors) {
    expectError("Version.New()", "invalid arguments to ctor method: Version.New");
    expectError("Version.New('1.0.0', 2)", "invalid arguments to ctor method: Version.New");
    expectError("Version.New({})", "invalid arguments to ctor method: Version.New");
    expectError("Version.ReadVersion()", "invalid arguments to method: Version.ReadVersion");
    expectError("Version.ReadVersion('1.2.3', 1, 2)",
                "invalid arguments to method: Version.ReadVersion");
    // The receiver counts as an argument: the colon call passes the object and 1, hence '2' in the
    // message. For the same reason the nil given to FillData below is argument #2, while the dot
    // call of ToString makes nil argument #1.
    expectError("Version.New('1.0.0'):ToString(1)", "no overload for method takes '2' arguments");
    expectError("Version.New('1.0.0'):FillData(nil)", "bad argument #2 to 'FillData'");
    expectError("return Version.ToString(nil)", "bad argument #1 to 'ToString'");
}

} // namespace
} // namespace velmor
