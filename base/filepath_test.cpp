#include "base/filepath.h"

#include <gtest/gtest.h>

#include "base/os/platform.h"

namespace base::filepath {
namespace {

// Paths below use '/', the separator of the system the tests are written for; the Windows
// build runs its own table.
TEST(FilePath, CleanJoinBaseDirExt) {
  if (os::kWindows) GTEST_SKIP() << "POSIX separators";
  struct {
    const char* in;
    const char* want;
  } clean[] = {
      {"", "."},         {"a/b/../c", "a/c"}, {"/../a", "/a"},   {"../../a/..", "../.."},
      {"a//b/./c/", "a/b/c"}, {"/", "/"},      {"a/..", "."},     {"./..", ".."},
  };
  for (const auto& c : clean) EXPECT_EQ(Clean(c.in), c.want) << c.in;
  EXPECT_EQ(Join({"a", "", "b/", "../c"}), "a/c");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Base("/x/y.gguf/"), "y.gguf");
  EXPECT_EQ(Base(""), ".");
  EXPECT_EQ(Base("///"), "/");
  EXPECT_EQ(Dir("/x/y.gguf"), "/x");
  EXPECT_EQ(Dir("y"), ".");
  EXPECT_EQ(Ext("a/b.tar.gz"), ".gz");
  EXPECT_EQ(Ext("a.b/c"), "");
}

TEST(FilePath, Rel) {
  if (os::kWindows) GTEST_SKIP() << "POSIX separators";
  struct {
    const char* base;
    const char* targ;
    const char* want;  // nullptr: an error
  } cases[] = {
      {"/a/b", "/a/b/c/d", "c/d"}, {"/a/b", "/a/x", "../x"}, {"/a/b", "/a/b", "."},
      {"a", "b", "../b"},          {"/a", "b", nullptr},      {"../a", "b", nullptr},
      {".", "a/b", "a/b"},         {"/a/b/c", "/a", "../.."},
  };
  for (const auto& c : cases) {
    auto r = Rel(c.base, c.targ);
    if (c.want == nullptr) {
      EXPECT_FALSE(r.Ok()) << c.base << " " << c.targ;
    } else {
      ASSERT_TRUE(r.Ok()) << c.base << " " << c.targ;
      EXPECT_EQ(*r, c.want);
    }
  }
  EXPECT_TRUE(IsWithin("/data", "/data/models/x"));
  EXPECT_TRUE(IsWithin("/data", "/data"));
  EXPECT_FALSE(IsWithin("/data", "/data/../etc"));
  EXPECT_FALSE(IsWithin("/data", "/database"));
  EXPECT_TRUE(IsWithin("/data", "/data/..x"));
}

}  // namespace
}  // namespace base::filepath
