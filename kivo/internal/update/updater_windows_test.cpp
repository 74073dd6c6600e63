// The swap's renames against files that another process holds open on Windows: the rename
// waits while the file is held and goes through once it is released, and a file that is never
// released leaves the installation as it was.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/os/files.h"
#include "base/os/syscall_windows.h"
#include "kivo/internal/update/updater.h"
#include "testing/temp_dir.h"

namespace kivo::update {
namespace {

namespace os = base::os;

// A file opened the way a running program or a virus scanner holds it: without delete
// sharing, so that Windows refuses to rename it (system error 32) until it is closed.
class heldOpen {
 public:
  explicit heldOpen(const std::string& path)
      : h_(::CreateFileW(os::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(h_, INVALID_HANDLE_VALUE) << path;
  }
  ~heldOpen() { Release(); }
  heldOpen(const heldOpen&) = delete;
  heldOpen& operator=(const heldOpen&) = delete;
  void Release() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

void write(const std::string& path, std::string_view data) { ASSERT_TRUE(os::WriteFileAtomic(path, data, 0644).Ok()); }

std::string read(const std::string& path) {
  base::Result<std::string> r = os::ReadFile(path);
  return r.Ok() ? *r : "<" + r.Err().Text() + ">";
}

TEST(RenameRetries, WaitsWhileTheFileIsInUse) {
  const int kNever = 0;
  struct renameCase {
    const char* name;
    bool hold;         // the source is held open without delete sharing
    bool toFolder;     // the destination is a folder: access denied (system error 5)
    bool missing;      // the source does not exist
    int releaseAfter;  // the pause after which the source is released; kNever: never
    bool wantOk;
    std::vector<int> wantPauses;
  };
  const renameCase cases[] = {
      {"held, released after the third failure", true, false, false, 3, true, {1, 2, 3}},
      {"held for good: ten attempts", true, false, false, kNever, false, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"access denied for good: ten attempts", false, true, false, kNever, false, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"another error is not retried", false, false, true, kNever, false, {}},
      {"free: moved at once", false, false, false, kNever, true, {}},
  };
  for (const renameCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir tmp;
    const std::string from = tmp.Join("murlo.exe"), to = tmp.Join("moved.exe");
    if (!c.missing) write(from, "program");
    if (c.toFolder) ASSERT_TRUE(os::MkdirAll(to, 0755).Ok());
    std::optional<heldOpen> held;
    if (c.hold) held.emplace(from);
    std::vector<int> pauses;
    base::Status s = renameWith(from, to, [&](int attempt) {
      pauses.push_back(attempt);
      if (attempt == c.releaseAfter) held.reset();
    });
    ASSERT_EQ(s.Ok(), c.wantOk) << (s.Ok() ? "" : s.Err().Text());
    EXPECT_EQ(pauses, c.wantPauses);
    if (c.hold && !c.wantOk) EXPECT_TRUE(s.Err().Is(os::ErrInUse)) << s.Err().Text();
    if (c.toFolder) EXPECT_TRUE(s.Err().Is(os::ErrPermission)) << s.Err().Text();
    if (c.wantOk) {
      EXPECT_EQ(read(to), "program");
      EXPECT_FALSE(os::Lstat(from).Ok());
    } else if (!c.missing) {
      EXPECT_EQ(read(from), "program");
    }
  }
}

// The program being replaced is held open by another process while the update swaps it.
TEST(SwapFiles, AProgramInUseIsReplacedOnceReleasedAndKeptWhenNever) {
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "released" : "never released");
    testing_support::TempDir tmp;
    const std::string app = tmp.Join("app"), next = tmp.Join("next");
    ASSERT_TRUE(os::MkdirAll(app, 0755).Ok());
    ASSERT_TRUE(os::MkdirAll(next, 0755).Ok());
    write(app + "\\murlo.exe", "old program");
    write(app + "\\readme", "old readme");
    write(next + "\\murlo.exe", "new program");
    write(next + "\\readme", "new readme");
    std::optional<heldOpen> held(std::in_place, app + "\\murlo.exe");
    int pauses = 0;
    const RenameFunc renaming = [&](const std::string& from, const std::string& to) {
      return renameWith(from, to, [&](int attempt) {
        pauses++;
        if (released && attempt == 2) held.reset();
      });
    };
    base::Status s = swapFilesWith(next, app, renaming);
    held.reset();
    base::Result<std::vector<os::DirEntry>> entries = os::ReadDir(app);
    ASSERT_TRUE(entries.Ok()) << entries.Err().Text();
    std::vector<std::string> left;
    for (const os::DirEntry& e : *entries) left.push_back(e.Name);
    if (released) {
      ASSERT_TRUE(s.Ok()) << s.Err().Text();
      EXPECT_EQ(pauses, 2);
      EXPECT_EQ(read(app + "\\murlo.exe"), "new program");
      EXPECT_EQ(read(app + "\\readme"), "new readme");
    } else {
      ASSERT_FALSE(s.Ok());
      EXPECT_TRUE(s.Err().Is(os::ErrInUse)) << s.Err().Text();
      EXPECT_EQ(pauses, 9);
      EXPECT_EQ(read(app + "\\murlo.exe"), "old program");
      EXPECT_EQ(read(app + "\\readme"), "old readme");
      EXPECT_EQ(read(next + "\\murlo.exe"), "new program");
    }
    // No backup is left beside the program either way.
    EXPECT_EQ(left, (std::vector<std::string>{"murlo.exe", "readme"}));
  }
}

}  // namespace
}  // namespace kivo::update
