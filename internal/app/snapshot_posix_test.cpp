// The snapshot's output when writing it fails part of the way: a file-size limit makes every
// write beyond its first bytes fail, as a full disk would.

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "base/os/files.h"
#include "internal/app/desktop.h"
#include "internal/app/testenv_test.h"

namespace murlo::app {
namespace {

// Limits the size of files this process writes while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);  // a failed write instead of the signal
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(Snapshot, AFailedWriteLeavesThePictureThatWasThere) {
  testing::Controller ctl;
  testing_support::TempDir out;
  const std::string path = out.Join("shot.png");
  const std::string before(4000, 'p');  // stands for an earlier picture
  ASSERT_TRUE(base::os::WriteFileAtomic(path, before, 0644).Ok());
  std::string console;
  base::Status s;
  {
    FileSizeLimit limit(1024);  // far less than any picture of the window
    s = ctl->snapshot(path, [&console](std::string_view t) { console += t; });
  }
  EXPECT_FALSE(s.Ok());
  EXPECT_EQ(console, "");
  EXPECT_EQ(*base::os::ReadFile(path), before);
  std::vector<std::string> names;
  auto entries = base::os::ReadDir(out.Path());
  ASSERT_TRUE(entries.Ok());
  for (const auto& e : *entries) names.push_back(e.Name);
  EXPECT_EQ(names, std::vector<std::string>{"shot.png"});
}

}  // namespace
}  // namespace murlo::app
