// Relaunching runs a shell script as the program, which only POSIX systems can start.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/os/files.h"
#include "internal/updates/updates.h"
#include "kivo/app.h"
#include "testing/temp_dir.h"

namespace murlo::updates {
namespace {

TEST(Updates, RelaunchPassesTheProgramsArguments) {
  testing_support::TempDir dir;
  std::string script = dir.Join("program");
  std::string out = dir.Join("args");
  ASSERT_TRUE(base::os::WriteFileAtomic(script, "#!/bin/sh\necho \"$@\" > '" + out + ".tmp'\nmv '" + out + ".tmp' '" +
                                                    out + "'\n",
                                        0700)
                  .Ok());
  // The program's own path comes first and is not passed on.
  kivo::SetArgs({"/old/murlo", "-data", "/some folder", "-autoload"});
  ASSERT_TRUE(Relaunch(script).Ok());
  // The relaunched program runs on its own; its output file appears once it has run.
  while (!base::os::Stat(out).Ok()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(base::os::ReadFile(out).ValueOr(""), "-data /some folder -autoload\n");
  kivo::SetArgs({});
  EXPECT_FALSE(Relaunch(dir.Join("missing")).Ok());
}

}  // namespace
}  // namespace murlo::updates
