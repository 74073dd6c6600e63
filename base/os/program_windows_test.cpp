// What the Windows program's build gives every executable.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/os/files.h"
#include "testing/temp_dir.h"

namespace base::os {
namespace {

TEST(ProgramWindows, RunsWithTheUTF8CodePage) {
  // From the embedded manifest: the C runtime's narrow calls speak UTF-8.
  EXPECT_EQ(::GetACP(), static_cast<UINT>(CP_UTF8));
  testing_support::TempDir dir;
  const std::string name = dir.Join("r\xC3\xA9sum\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC.txt");
  ASSERT_TRUE(WriteFileAtomic(name, "x").Ok());
  std::FILE* f = std::fopen(name.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

}  // namespace
}  // namespace base::os
