// velmor-pack keygen and content --sign / --pack-url, run as the built program: the keys read
// back, the signatures verify over the exact bytes served, and a bad key writes nothing.
#include "update/ContentSignature.h"

#include "PackProgram.h"
#include "support/TempDir.h"
#include "support/TextFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace velmor::test {
namespace {

using Result = PackRun;

class PackSigningTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeText(dir.path() / "src/game/lua/Main.lua", "function Main() end\n");
        writeText(dir.path() / "src/game/title.txt", "Velmor");
    }
    TempDir dir;
};

TEST_F(PackSigningTest, KeygenWritesAPairThatSignsAndVerifiesAndNeverOverwrites) {
    Result made = runPack("keygen " + dir / "content");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out,
              "keygen: wrote " + dir / "content.key" + " and " + dir / "content.pub" + "\n");
    auto privateKey = ContentSignature::readPrivateKey(dir / "content.key");
    std::string pubText = readText(dir / "content.pub");
    ASSERT_FALSE(pubText.empty());
    EXPECT_EQ(pubText.back(), '\n');
    auto publicKey = ContentSignature::parsePublicKey(pubText);
    EXPECT_TRUE(ContentSignature::verify(publicKey, "x", ContentSignature::sign(privateKey, "x")));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "content.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the private key is its owner's only";

    const std::string key = readText(dir / "content.key");
    Result again = runPack("keygen " + dir / "content");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    EXPECT_EQ(readText(dir / "content.key"), key);
    EXPECT_EQ(runPack("keygen").status, 2);
}

TEST_F(PackSigningTest, ContentSignsEveryListAndTheInitConfigurationItWrites) {
    ASSERT_EQ(runPack("keygen " + dir / "k").status, 0);
    Result built = runPack("content " + dir / "src" + " --version 1.2.3 --out " + dir / "out" +
                           " --sign " + dir / "k.key" + " --pack-url http://cdn.example/velmor");
    ASSERT_EQ(built.status, 0) << built.err;
    auto publicKey = ContentSignature::parsePublicKey(readText(dir / "k.pub"));
    const fs::path server = dir.path() / "out/server";
    const fs::path signedFiles[] = {server / "config/asset_config1.2.3.json",
                                    server / "Plimo/config/init2_1.json"};
    for (const auto &file : signedFiles) {
        SCOPED_TRACE(file.string());
        std::string signature = readText(file.string() + ".sig");
        EXPECT_EQ(signature.size(), ContentSignature::SIGNATURE_SIZE);
        EXPECT_TRUE(ContentSignature::verify(publicKey, readText(file), signature));
    }
    auto config = nlohmann::json::parse(readText(server / "Plimo/config/init2_1.json"));
    EXPECT_EQ(config["pack_url"], "http://cdn.example/velmor");
    EXPECT_EQ(config["Android"]["version"], "1.2.3");
    auto list = nlohmann::json::parse(readText(server / "config/asset_config1.2.3.json"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["size"], fs::file_size(server / "Android/base/game/asset_pack1.2.3.bytes"));

    // Unsigned, without --pack-url: no .sig, no configuration.
    ASSERT_EQ(runPack("content " + dir / "src" + " --version 1.2.3 --out " + dir / "plain").status,
              0);
    EXPECT_FALSE(fs::exists(dir.path() / "plain/server/config/asset_config1.2.3.json.sig"));
    EXPECT_FALSE(fs::exists(dir.path() / "plain/server/Plimo"));
}

TEST_F(PackSigningTest, ABadSigningKeyWritesNothing) {
    writeText(dir.path() / "rsa.key", "-----BEGIN PRIVATE KEY-----\nnot a key\n");
    const std::string keys[] = {dir / "missing.key", dir / "rsa.key"};
    for (const auto &key : keys) {
        SCOPED_TRACE(key);
        Result r = runPack("content " + dir / "src" + " --version 1.2.3 --out " + dir / "out" +
                           " --sign " + key);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(key), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir.path() / "out"));
    }
}

} // namespace
} // namespace velmor::test
