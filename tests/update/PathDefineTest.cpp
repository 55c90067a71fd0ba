/*
 * Pins the exact path strings that PathDefine and FileManager give for Android, closing slashes
 * included. The expected values rest on the two data paths set in the global test environment
 * before any test runs.
 */
#include "update/PathDefine.h"

#include "update/FileManager.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(PathDefineTest, AndroidPathConventions) {
    EXPECT_EQ(PathDefine::GetPlatformName(), "Android");
    EXPECT_EQ(PathDefine::GetPersistentDataPath(), "/velmor-test/persistent");
    EXPECT_EQ(PathDefine::GetDataPath(), "/velmor-test/data");
    EXPECT_EQ(PathDefine::AppPersistentDataPathPath(), "/velmor-test/persistent/assetbundle/");
    // The platform folder is lower case here, while GetPlatformName gives "Android".
    EXPECT_EQ(PathDefine::AppGameResDownloadPath(),
              "/velmor-test/persistent/assetbundle/download/android/");
    EXPECT_EQ(PathDefine::ABResPersistentDataPathPath(), "");
}

TEST(PathDefineTest, FileManagerCachedPaths) {
    EXPECT_EQ(FileManager::GetCachePath(), "/velmor-test/persistent/assetbundle/");
    EXPECT_EQ(FileManager::GetCachePath("a/b.txt"), "/velmor-test/persistent/assetbundle/a/b.txt");
    EXPECT_EQ(FileManager::GetCachePathWithHeader("x"),
              "file:///velmor-test/persistent/assetbundle/x");
    EXPECT_EQ(FileManager::GetLocalPathHeader(), "file://");
    // No closing slash here, unlike GetCachePath without a name, so a file name can't simply be
    // appended.
    EXPECT_EQ(FileManager::GetIFSExtractPath(), "/velmor-test/persistent/assetbundle/android");
    EXPECT_EQ(FileManager::GetBuildABPath(), "/Android");
}

} // namespace
} // namespace velmor
