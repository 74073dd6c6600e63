// The murlo program: reads the command line and runs the desktop application or one of its
// test modes.
#include <cstdio>
#include <string>
#include <vector>

#include "base/log.h"
#include "internal/app/options.h"
#include "internal/app/run.h"
#include "internal/updates/updates.h"
#include "kivo/app.h"

namespace {
#include "cmd/murlo/identity.inc"
}  // namespace

int main(int argc, char** argv) {
  // A relaunch starts the program again with these.
  kivo::SetArgs(argc, argv);
  // The framework names the application, its windows and its update traffic after this, and
  // updates the program from the feed built in.
  kivo::BuildInfo build{.Name = kAppName, .Version = kAppVersion, .Identifier = kAppIdentifier};
  murlo::updates::AddBuildSettings(build);
  kivo::SetBuildInfo(build);
  murlo::updates::SetHost(murlo::updates::FrameworkHost());
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  base::Result<murlo::app::commandLine> parsed = murlo::app::parseCommandLine(args);
  if (!parsed.Ok()) {
    std::fprintf(stderr, "%s\n%s", parsed.Err().Text().c_str(), murlo::app::usage().c_str());
    return 2;
  }
  if (parsed->Help) {
    std::fprintf(stderr, "%s", murlo::app::usage().c_str());
    return 0;
  }
  if (parsed->Version) {
    std::printf("%s\n", murlo::updates::CurrentVersion().c_str());
    return 0;
  }
  base::Status result = murlo::app::Run(parsed->options);
  if (!result.Ok()) {
    base::Log(result.Err().Text());
    return 1;
  }
  return 0;
}
