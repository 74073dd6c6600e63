// A fresh folder for one test, removed with everything in it when the test's TempDir goes
// away. Lives under GoogleTest's temporary folder (TEST_TMPDIR when set), so parallel test
// programs never share one.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

class TempDir {
 public:
  // Fails the current test (and leaves Path() empty) when the folder cannot be made.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() joined with a relative name as the program joins paths (with the system's
  // separator, and cleaned): Join("logs/llama-server.log").
  std::string Join(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace testing_support
