/*
 * Checks that Lua scripts can encrypt and decrypt through the RSAHelper table and that failures
 * come back as script errors. The keys are static in RSAHelper, so SetUp loads a fixture pair
 * before each test and TearDown clears it. Scripts leave their results in globals, which the tests
 * read back from C++.
 */
#include "bind/Bind.h"
#include "social/Fixtures.h"
#include "social/RSAHelper.h"

#include <gtest/gtest.h>

namespace velmor::script {
void bindRSAHelper(lua_State *L);
}

namespace velmor {
namespace {

class RSAHelperBindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        RSAHelper::setPublicKey(test::fixture("rsa4096-public-spki.b64"));
        RSAHelper::setPrivateKey(test::fixture("rsa4096-private-pkcs8.b64"));
        script::bindRSAHelper(state.get());
    }
    void TearDown() override {
        RSAHelper::setPublicKey("");
        RSAHelper::setPrivateKey("");
    }

    // Turns the exception of a failed chunk into its message; an empty string means that the chunk
    // ran to its end.
    std::string runError(const std::string &source) {
        try {
            state.doString(source);
            return {};
        } catch (const bind::LuaError &e) {
            return e.what();
        }
    }

    std::string global(const char *name) {
        lua_State *L = state.get();
        lua_getglobal(L, name);
        // The marker text keeps an unset global apart from an empty string.
        std::string value = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
        lua_pop(L, 1);
        return value;
    }

    bind::LuaState state;
};

TEST_F(RSAHelperBindingTest, ScriptsEncryptAndDecryptThroughTheGlobalTable) {
    ASSERT_EQ(runError("cipher = RSAHelper.Encrypt('from a script')\n"
                       "plain = RSAHelper.Decrypt(cipher)\n"
                       "cli = RSAHelper.Decrypt('" +
                       test::fixture("cipher-hello.b64") + "')"),
              "");
    // A 4096-bit key gives 512 bytes; Base64 turns them into 171 groups of four characters, which
    // is 684.
    EXPECT_EQ(global("cipher").size(), 684u);
    EXPECT_EQ(global("plain"), "from a script");
    EXPECT_EQ(global("cli"), "hello velmor");
}

TEST_F(RSAHelperBindingTest, FailuresAndWrongCallsAreScriptErrors) {
    EXPECT_NE(runError("RSAHelper.Decrypt('not base64!')").find("not a valid Base-64"),
              std::string::npos);
    // 502 bytes fit into the 512-byte block but leave too little room for the padding, so
    // encryption must fail.
    EXPECT_NE(runError("RSAHelper.Encrypt(string.rep('a', 502))").find("RSA encryption failed"),
              std::string::npos);
    EXPECT_NE(runError("RSAHelper.Encrypt({})").find("bad argument #1"), std::string::npos);
    EXPECT_NE(runError("RSAHelper.Decrypt()").find("takes '0' arguments"), std::string::npos);
}

} // namespace
} // namespace velmor
