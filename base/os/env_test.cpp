/*
 * Exercises the environment calls against the real process environment: what Setenv and Unsetenv
 * change is read back through the C library's getenv, and the temporary folder is looked up on
 * disk. The test variable is removed again at the end of its test.
 */
#include "base/os/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/os/files.h"

namespace base::os {
namespace {

TEST(Env, SetAndUnsetAreSeenByTheCLibrary) {
  const char* name = "BASE_OS_ENV_TEST";
  ASSERT_TRUE(Setenv(name, "one two").Ok());
  ASSERT_NE(std::getenv(name), nullptr);
  EXPECT_STREQ(std::getenv(name), "one two");
  ASSERT_TRUE(Setenv(name, "h\xC3\xA9").Ok());
  EXPECT_STREQ(std::getenv(name), "h\xC3\xA9");
  ASSERT_TRUE(Unsetenv(name).Ok());
  EXPECT_EQ(std::getenv(name), nullptr);
  EXPECT_TRUE(Unsetenv(name).Ok()) << "removing an unset variable";
}

TEST(Env, InvalidNamesAreRefused) {
  // The explicit length 3 keeps the NUL inside the name; built from the bare literal, the view
  // would end after "A".
  for (std::string_view name : {std::string_view(""), std::string_view("A=B"), std::string_view("A\0B", 3)}) {
    Status set = Setenv(name, "x");
    ASSERT_FALSE(set.Ok());
    EXPECT_EQ(set.Err().Text(), "setenv: invalid argument");
    Status unset = Unsetenv(name);
    ASSERT_FALSE(unset.Ok());
    EXPECT_EQ(unset.Err().Text(), "unsetenv: invalid argument");
  }
  EXPECT_FALSE(Setenv("A", std::string_view("x\0y", 3)).Ok());
}

TEST(Env, TempDirIsAnExistingFolderWithoutTrailingSeparator) {
  std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir.back(), '\\');
  // The root folder is exempt because its only character is the separator.
  if (dir != "/") {
    EXPECT_NE(dir.back(), '/');
  }
  Result<FileInfo> info = Stat(dir);
  ASSERT_TRUE(info.Ok()) << dir;
  EXPECT_EQ(info->Type, FileType::kDirectory);
}

}  // namespace
}  // namespace base::os
