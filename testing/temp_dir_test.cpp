/*
 * Checks that two TempDirs alive in one test get different folders named after it, and that
 * destruction removes nested content.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include "base/os/files.h"

namespace testing_support {
namespace {

TEST(TempDir, FreshPerTestAndRemovedWithItsContent) {
  // Outlives the block, so the folder can be looked up after its TempDir is destroyed.
  std::string path;
  {
    TempDir a, b;
    ASSERT_FALSE(a.Path().empty());
    EXPECT_NE(a.Path(), b.Path());
    EXPECT_NE(a.Path().find("TempDir.FreshPerTestAndRemovedWithItsContent-"), std::string::npos);
    ASSERT_TRUE(base::os::MkdirAllPrivate(a.Join("logs/old")).Ok());
    ASSERT_TRUE(base::os::WriteFileAtomic(a.Join("logs/old/llama-server.log"), "x").Ok());
    path = a.Path();
  }
  base::Result<base::os::FileInfo> gone = base::os::Stat(path);
  ASSERT_FALSE(gone.Ok());
  // Another kind of Stat error would not prove that the folder is gone.
  EXPECT_TRUE(base::Is(gone.Err(), base::os::ErrNotExist));
}

}  // namespace
}  // namespace testing_support
