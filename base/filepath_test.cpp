/*
 * Checks the path functions against tables of inputs and wanted results. The first two tests call
 * the plain functions with '/' paths and skip themselves on Windows. The other two call the
 * functions in `windows` and, on Windows, pass the same rows to the plain functions, so both must
 * give one answer. The tests share no state and may run in any order.
 */
#include "base/filepath.h"

#include <gtest/gtest.h>

#include "base/os/platform.h"

namespace base::filepath {
namespace {

// Paths below use '/', the separator of this system; Windows' rules have their own tables
// below, which run on every system.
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
  // With nothing to join the result stays empty, although Clean turns an empty path into ".".
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Base("/x/y.gguf/"), "y.gguf");
  EXPECT_EQ(Base(""), ".");
  EXPECT_EQ(Base("///"), "/");
  EXPECT_EQ(Dir("/x/y.gguf"), "/x");
  EXPECT_EQ(Dir("y"), ".");
  EXPECT_EQ(Ext("a/b.tar.gz"), ".gz");
  // Only the last element counts: the dot in a.b belongs to a directory, and c has none.
  EXPECT_EQ(Ext("a.b/c"), "");
}

// Rel climbs from base to the shared prefix, then descends to the target: from /a/b/c to /a is two
// steps up, "../..". It fails when only one path is rooted, and for ../a to b, where the way back
// down would need the name of the directory that ".." left.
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
      // ASSERT rather than EXPECT, because the next line dereferences r, which holds no value
      // after a failure.
      ASSERT_TRUE(r.Ok()) << c.base << " " << c.targ;
      EXPECT_EQ(*r, c.want);
    }
  }
  EXPECT_TRUE(IsWithin("/data", "/data/models/x"));
  EXPECT_TRUE(IsWithin("/data", "/data"));
  EXPECT_FALSE(IsWithin("/data", "/data/../etc"));
  // Whole elements are compared, so sharing the letters /data is not enough.
  EXPECT_FALSE(IsWithin("/data", "/database"));
  // Here ..x is an ordinary name; looking only for two leading dots would wrongly reject it.
  EXPECT_TRUE(IsWithin("/data", "/data/..x"));
}

// Windows' rules, checked on every system; on Windows the plain functions must agree.
TEST(FilePath, WindowsCleanJoinVolumes) {
  struct {
    const char* in;
    const char* want;
  } clean[] = {
      {R"(C:\a\..\b)", R"(C:\b)"},
      {R"(C:/a\\b/./c/)", R"(C:\a\b\c)"},
      {R"(C:\..\..)", R"(C:\)"},
      {R"(C:)", R"(C:.)"},
      {R"(C:a\..\..\b)", R"(C:..\b)"},
      {R"(c:\Data\X)", R"(c:\Data\X)"},  // case is kept
      {R"(\\host\share\a\..\..)", R"(\\host\share\)"},
      {R"(//host/share/x/)", R"(\\host\share\x)"},
      {R"(\\host\share)", R"(\\host\share)"},
      {R"(\\\a\b)", R"(\a\b)"},  // three separators: only a rooted path
      {R"(\\?\C:\a\..\b)", R"(\\?\C:\b)"},
      {R"(\\?\C:\)", R"(\\?\C:\)"},
      {R"(\\.\COM1)", R"(\\.\COM1)"},
      {R"(\\.\UNC\host\share\..\x)", R"(\\.\UNC\host\share\x)"},
      {R"(a\b.\..\c)", R"(a\c)"},
      {R"(a\...\x.)", R"(a\...\x.)"},  // names with dots are names
      // Cleaning never makes a relative path into one with a volume.
      {R"(a\..\c:)", R"(.\c:)"},
      {R"(a\..\c:\x)", R"(.\c:\x)"},
      {R"(\a\..\??\c:\x)", R"(\.\??\c:\x)"},
  };
  for (const auto& c : clean) {
    EXPECT_EQ(windows::Clean(c.in), c.want) << c.in;
    if (os::kWindows) {
      EXPECT_EQ(Clean(c.in), c.want) << c.in;
    }
  }

  struct {
    // The lists' backing arrays live as long as `join`, because they are bound while it is
    // initialised, so the loop can still read them.
    std::initializer_list<std::string_view> elems;
    const char* want;
  } join[] = {
      {{"C:", "a"}, R"(C:a)"},
      {{"C:", R"(\a)"}, R"(C:\a)"},
      {{R"(C:\)", "a"}, R"(C:\a)"},
      {{R"(\)", R"(\host)", "share"}, R"(\host\share)"},  // no share made of a rooted path
      {{"/", "/host/share"}, R"(\host\share)"},
      {{R"(\\host\share)", "x"}, R"(\\host\share\x)"},
      {{"a", "", "b/", R"(..\c)"}, R"(a\c)"},
      {{R"(C:\data)", R"(..\..\x)"}, R"(C:\x)"},
      {{"", ""}, ""},
  };
  for (const auto& c : join) {
    EXPECT_EQ(windows::Join(c.elems), c.want) << *c.elems.begin();
    if (os::kWindows) {
      EXPECT_EQ(Join(c.elems), c.want) << *c.elems.begin();
    }
  }

  struct {
    const char* in;
    const char* volume;
    // A drive letter alone does not make a path absolute: C:x depends on the drive's current
    // directory, and \x on the current drive. Share and device volumes count as absolute even with
    // nothing after them.
    bool abs;
  } volumes[] = {
      {R"(C:\x)", "C:", true},
      {"C:x", "C:", false},
      {"C:", "C:", false},
      {R"(\x)", "", false},
      {"x", "", false},
      {"//host/share/x", R"(\\host\share)", true},
      {R"(\\host\share)", R"(\\host\share)", true},
      {R"(\\?\C:\x)", R"(\\?\C:)", true},
      {R"(\??\C:\x)", R"(\??\C:)", true},
      {R"(\\.\COM1)", R"(\\.\COM1)", true},
      {R"(\\?\UNC\host\share\x)", R"(\\?\UNC\host\share)", true},
      {R"(\\\x)", "", false},
  };
  for (const auto& c : volumes) {
    EXPECT_EQ(windows::VolumeName(c.in), c.volume) << c.in;
    EXPECT_EQ(windows::IsAbs(c.in), c.abs) << c.in;
    if (os::kWindows) {
      EXPECT_EQ(VolumeName(c.in), c.volume) << c.in;
      EXPECT_EQ(IsAbs(c.in), c.abs) << c.in;
    }
  }
}

// Rel needs both paths on one volume and equally rooted, so going from C:\a to C:a or to \a is an
// error. The volume \\?\C: does not match C: either.
TEST(FilePath, WindowsRelAndIsWithin) {
  struct {
    const char* base;
    const char* targ;
    const char* want;  // nullptr: an error
  } rel[] = {
      {R"(C:\a\b)", R"(C:\a\b\c\d)", R"(c\d)"},
      {R"(C:\a\b)", R"(C:\a\x)", R"(..\x)"},
      {R"(C:\Data)", R"(c:\DATA\x)", "x"},  // drives and names in any ASCII case
      {R"(C:\)", R"(C:/x)", "x"},
      {"a", "b", R"(..\b)"},
      {R"(\\host\share)", R"(\\HOST\share\x)", "x"},
      {R"(\\host\share\a)", R"(\\host\share)", ".."},
      {R"(C:\a)", R"(D:\a)", nullptr},
      {R"(C:\a)", R"(C:a)", nullptr},
      {R"(C:\a)", R"(\a)", nullptr},
      {R"(\\host\share)", R"(\\host\other\x)", nullptr},
      {R"(C:\a)", R"(\\?\C:\a\x)", nullptr},
      {R"(..\a)", "b", nullptr},
  };
  for (const auto& c : rel) {
    for (bool native : {false, true}) {
      // Elsewhere the plain Rel follows '/' rules, so these rows hold for it only on Windows.
      if (native && !os::kWindows) continue;
      auto r = native ? Rel(c.base, c.targ) : windows::Rel(c.base, c.targ);
      if (c.want == nullptr) {
        EXPECT_FALSE(r.Ok()) << c.base << " " << c.targ;
      } else {
        // The streamed text is evaluated only when the assertion fails, so Err() is not called on
        // a good result.
        ASSERT_TRUE(r.Ok()) << c.base << " " << c.targ << ": " << r.Err().Text();
        EXPECT_EQ(*r, c.want) << c.base << " " << c.targ;
      }
    }
  }

  struct {
    const char* base;
    const char* path;
    // False also covers paths that the text alone cannot place: C:\data\...\x is refused here,
    // although Clean keeps "..." as a name.
    bool within;
  } within[] = {
      {R"(C:\data)", R"(C:\data\models\x)", true},
      {R"(C:\data)", R"(C:\data)", true},
      {R"(C:\data)", R"(c:/DATA/x)", true},
      {R"(C:\data)", R"(C:\data\..x)", true},
      {R"(C:\data)", R"(C:\data\x.)", true},
      {R"(\\host\share\data)", R"(\\HOST\share\data\x)", true},
      {R"(\\?\C:\data)", R"(\\?\C:\data\x)", true},
      {R"(\\host\share)", R"(\\host\share\..\other\x)", true},  // ".." stops at a share
      {R"(C:\data)", R"(C:\data\..\etc)", false},
      {R"(C:\data)", R"(C:\database)", false},
      // Another drive or share is never inside.
      {R"(C:\data)", R"(D:\data\x)", false},
      {R"(C:\)", R"(D:\x)", false},
      {R"(C:\data)", R"(C:data\x)", false},
      {R"(data)", R"(D:data\x)", false},
      {R"(\\host\share)", R"(\\host\share2\x)", false},
      {R"(\\host\share)", R"(\\other\share\x)", false},
      {R"(C:\data)", R"(\\?\C:\data\x)", false},
      // Device paths are read as written ("\\?\") or with ".." able to leave the volume
      // ("\\.\"), so dots in them are never taken lexically.
      {R"(\\?\C:\data)", R"(\\?\C:\data\x\..\y)", false},
      {R"(\\.\UNC\host\share)", R"(\\.\UNC\host\share\..\other\x)", false},
      {R"(\\.\C:\data)", R"(\\.\C:\data\.\x)", false},
      // Elements the system trims to "." or "..".
      {R"(C:\data)", R"(C:\data\...\x)", false},
      {R"(C:\data)", R"(C:\data\.. \x)", false},
      {R"(C:\data)", R"(C:\data\x\. .)", false},
      // Only ASCII letters fold: the Kelvin sign is not "k" to the file system.
      {R"(C:\kdir)", "C:\\\xE2\x84\xAA" "dir\\x", false},
  };
  for (const auto& c : within) {
    EXPECT_EQ(windows::IsWithin(c.base, c.path), c.within) << c.base << " " << c.path;
    if (os::kWindows) {
      EXPECT_EQ(IsWithin(c.base, c.path), c.within) << c.base << " " << c.path;
    }
  }
}

}  // namespace
}  // namespace base::filepath
