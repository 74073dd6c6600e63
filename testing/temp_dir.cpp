/*
 * Ties a folder on disk to the object's lifetime, naming it after the running test so that
 * leftovers can be traced. Errors become test failures, and an empty path_ marks that no folder
 * was made.
 */
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include "base/filepath.h"
#include "base/os/files.h"

namespace testing_support {

TempDir::TempDir() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // Outside a running test there is no test info, hence the plain prefix. Test "C/0" of suite
  // "A/B" gives "A_B.C_0-".
  std::string prefix = test ? std::string(test->test_suite_name()) + "." + test->name() + "-" : "test-";
  for (char& c : prefix) {
    if (c == '/' || c == '\\') c = '_';  // parameterised tests have slashes in their names
  }
  base::Result<std::string> dir = base::os::MkdirTemp(::testing::TempDir(), prefix);
  if (!dir.Ok()) {
    ADD_FAILURE() << "make a temporary folder: " << dir.Err().Text();
    return;
  }
  path_ = *dir;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  base::Status s = base::os::RemoveAll(path_);
  if (!s.Ok()) ADD_FAILURE() << s.Err().Text();
}

std::string TempDir::Join(std::string_view name) const { return base::filepath::Join({path_, name}); }

}  // namespace testing_support
