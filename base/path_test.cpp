/*
 * Checks the path functions against literal inputs and results; a failure in either table also
 * prints the input concerned.
 */
#include "base/path.h"

#include <gtest/gtest.h>

namespace base::path {
namespace {

// The same answers on every system: a backslash is an ordinary character here.
TEST(Path, CleanJoinBaseDirExt) {
  struct {
    const char* in;
    const char* want;
  } clean[] = {
      {"", "."},          {"/a/../../b/./c/", "/b/c"}, {"a/../../b", "../b"}, {"../../a/..", "../.."},
      {"a//b/./c/", "a/b/c"}, {"/", "/"},              {"a/..", "."},         {"a\\..\\b", "a\\..\\b"},
  };
  for (const auto& c : clean) EXPECT_EQ(Clean(c.in), c.want) << c.in;
  // The joined text is "a/b//../c"; cleaning skips the doubled slash, then ".." removes b.
  EXPECT_EQ(Join({"a", "", "b/", "../c"}), "a/c");
  EXPECT_EQ(Join({"", "/x"}), "/x");
  EXPECT_EQ(Join({"", ""}), "");
  // The first ".." cancels dir and the second, with nothing left to cancel, stays.
  EXPECT_EQ(Join(std::vector<std::string>{"dir", "..", "..", "x"}), "../x");
  struct {
    const char* in;
    const char* base;
    const char* dir;
    const char* ext;
  } parts[] = {
      {"/x/y.tar.gz/", "y.tar.gz", "/x/y.tar.gz", ""},
      {"/x/y.tar.gz", "y.tar.gz", "/x", ".gz"},
      {"", ".", ".", ""},
      {"///", "/", "/", ""},
      {"y", "y", ".", ""},
      {"a.b/c", "c", "a.b", ""},
      {"C:\\dir\\f.txt", "C:\\dir\\f.txt", ".", ".txt"},
  };
  // For "/x/y.tar.gz/" Base trims the last slash, but Dir cuts at it and Ext stops there, finding
  // no extension.
  for (const auto& p : parts) {
    EXPECT_EQ(Base(p.in), p.base) << p.in;
    EXPECT_EQ(Dir(p.in), p.dir) << p.in;
    EXPECT_EQ(Ext(p.in), p.ext) << p.in;
  }
}

}  // namespace
}  // namespace base::path
