/*
 * Checks C++ handles to script functions and tables while they are held, copied, released and
 * outlived by their state. Tests define globals in a chunk, fetch them as LuaFunction or LuaTable,
 * and read the script side back with eval. Copies share one reference: once it is released or its
 * last copy goes, its slot is queued, and collectReleased frees it later. On a script error call
 * reports and returns false, while invoke throws LuaError.
 */
#include "LuaTestUtil.h"

#include <gtest/gtest.h>

using namespace velmor::bind;
using velmor::bind::test::eval;

namespace {

class RefTest : public ::testing::Test {
protected:
    void SetUp() override {
        state.core().setErrorReporter([this](const std::string &m) { errors.push_back(m); });
    }
    LuaFunction global(const char *name) { return state.getFunction(name); }

    LuaState state;
    std::vector<std::string> errors;
};

TEST_F(RefTest, AHeldFunctionIsCalledWithArgumentsAndGivesResults) {
    state.doString("seen = nil; function add(a, b) seen = a .. ':' .. b; return a + b end");
    LuaFunction add = global("add");
    ASSERT_TRUE(add.isAlive());
    // Lua's own markers for "no object" are negative, so a positive number means a real slot.
    EXPECT_GT(add.ref(), 0);
    StackGuard guard(state.get());
    EXPECT_TRUE(add.call(2, 3));
    EXPECT_EQ(eval<std::string>(state, "seen"), "2:3");
    EXPECT_EQ(add.invoke<int>(20, 22), 42);
    EXPECT_TRUE(guard.balanced());
}

TEST_F(RefTest, ScriptErrorsAreReportedWithTheirTraceback) {
    state.doString("function broken() error('went wrong') end");
    StackGuard guard(state.get());
    EXPECT_FALSE(global("broken").call());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("went wrong"), std::string::npos);
    EXPECT_NE(errors[0].find("stack traceback"), std::string::npos);
    EXPECT_THROW(global("broken").invoke(), LuaError);
    EXPECT_TRUE(guard.balanced());
}

TEST_F(RefTest, AMissingFunctionIsLoggedAndEmpty) {
    LuaFunction f = global("OnApplicationPause");
    EXPECT_FALSE(f.isAlive());
    // Lookup and call together leave a single report, and calling an empty handle returns false
    // instead of throwing.
    EXPECT_FALSE(f.call());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Lua function OnApplicationPause not exists");
}

TEST_F(RefTest, ReleasedFunctionsAreNotAliveInAnyCopyAndTheirSlotIsFreedByTheCleanup) {
    state.doString("calls = 0; function tick() calls = calls + 1 end");
    LuaFunction f = global("tick");
    LuaFunction copy = f;
    f.release();
    EXPECT_FALSE(copy.isAlive());
    EXPECT_FALSE(copy.call());
    EXPECT_EQ(eval<int>(state, "calls"), 0);
    // Two handles still exist, but they share one slot, so one entry is queued.
    EXPECT_EQ(state.core().pendingReleases(), 1);
    EXPECT_EQ(state.collectReleased(), 1);
    EXPECT_EQ(state.core().pendingReleases(), 0);
}

TEST_F(RefTest, TheLastCopyReleasesTheReference) {
    state.doString("function f() end");
    {
        LuaFunction a = global("f");
        LuaFunction b = a;
        // Emptying a queues nothing because b still holds the reference. The slot is queued when b
        // leaves the scope.
        a = LuaFunction();
        EXPECT_EQ(state.core().pendingReleases(), 0);
    }
    EXPECT_EQ(state.core().pendingReleases(), 1);
}

TEST_F(RefTest, ClosingTheStateKillsEveryReference) {
    state.doString("function f() end; t = { a = 1 }");
    LuaFunction f = global("f");
    LuaTable t = state.getTable("t");
    // The handles outlive the state here, so each later use must come back as false or empty
    // without reaching into Lua.
    state.close();
    EXPECT_FALSE(f.isAlive());
    EXPECT_FALSE(t.isAlive());
    EXPECT_FALSE(f.call());
    EXPECT_FALSE(t.get<int>("a").has_value());
}

TEST_F(RefTest, TablesReadFieldsByKind) {
    state.doString("t = { bundle = 'games.poker', n = 3 }");
    LuaTable t = state.getTable("t");
    EXPECT_EQ(t.get<std::string>("bundle"), "games.poker");
    // The number 3 is not converted to a boolean: a field of another kind reads as empty, just
    // like a missing one.
    EXPECT_FALSE(t.get<bool>("n").has_value());
    EXPECT_FALSE(t.get<std::string>("missing").has_value());
    t.set("flag", true);
    EXPECT_TRUE(eval<bool>(state, "t.flag"));
}

TEST_F(RefTest, FunctionsAndTablesAsArguments) {
    lua_State *L = state.get();
    LuaFunction kept;
    // Storing the argument keeps the script function alive after the native call returns. The
    // lambda holds kept by reference, so kept must exist whenever a script calls Keep.
    pushFunction(L, "Keep", [&kept](LuaFunction f) { kept = f; });
    lua_setglobal(L, "Keep");
    pushFunction(L, "Sum", [](LuaTable t) { return *t.get<int>("a") + *t.get<int>("b"); });
    lua_setglobal(L, "Sum");
    state.doString("got = nil; Keep(function(v) got = v end)");
    ASSERT_TRUE(kept.isAlive());
    kept.call(std::string("hello"));
    EXPECT_EQ(eval<std::string>(state, "got"), "hello");
    EXPECT_EQ(eval<int>(state, "Sum({a = 1, b = 2})"), 3);
    // nil arrives as an empty handle, which replaces the stored callback.
    state.doString("Keep(nil)");
    EXPECT_FALSE(kept.isAlive());
}

} // namespace

namespace {

TEST_F(RefTest, CallbacksRunFromInsideACoroutine) {
    lua_State *L = state.get();
    LuaFunction kept;
    pushFunction(L, "Keep", [&kept](LuaFunction f) { kept = f; });
    lua_setglobal(L, "Keep");
    // Fire calls back into Lua while the coroutine is the running thread. Fire(5) gives 15, which
    // is yielded, and Fire(7) gives 21 after the resume, hence true15true21.
    pushFunction(L, "Fire", [&kept](int v) { return kept.invoke<int>(v); });
    lua_setglobal(L, "Fire");
    state.doString(R"(
        local co = coroutine.create(function()
            Keep(function(v) return v * 3 end)
            local got = Fire(5)
            coroutine.yield(got)
            return Fire(7)
        end)
        local ok1, first = coroutine.resume(co)
        local ok2, second = coroutine.resume(co)
        results = tostring(ok1) .. first .. tostring(ok2) .. second
    )");
    EXPECT_EQ(eval<std::string>(state, "results"), "true15true21");
}

} // namespace
