// ==== Run and its modes ====
#include "internal/app/run.h"

#include <cstdio>

#include "base/fmt.h"
#include "base/strconv.h"
#include "internal/platform/backends.h"
#include "internal/storage/datadir.h"

namespace murlo::app {
namespace {

void printOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The mode chosen by the options, with the controller in place.
base::Status runModes(desktop& d, const Options& options, const consoleWriter& out) {
  if (!options.Backend.empty()) {
    const std::vector<std::string>& accepted = platform::Backends();
    if (std::find(accepted.begin(), accepted.end(), options.Backend) == accepted.end()) {
      return base::Error("unsupported backend " + base::strconv::Quote(options.Backend) +
                         "; available: " + base::List(accepted));
    }
    d.state.Settings.Backend = options.Backend;
  }
  if (options.Smoke) BASE_TRY(smokeTest(d, options.ModelID, out));
  if (!options.Snapshot.empty()) {
    return base::Error("snapshot: the interface renderer is not part of this build yet");
  }
  if (options.Smoke) return {};
  return base::Error("the application window is not part of this build yet; use -smoke");
}

}  // namespace

base::Status Run(Options options) { return runWith(std::move(options), runHooks{}); }

base::Status runWith(Options options, const runHooks& hooks) {
  if (options.ModelID.empty()) options.ModelID = "gemma4-e4b";
  // The data folder's lock is held until Run returns, that is for the program's life.
  BASE_ASSIGN(storage::DataDir dir, storage::ResolveDataDir(options.DataDir));
  BASE_ASSIGN(std::unique_ptr<desktop> d, newDesktop(dir.Path, hooks.catalog));
  if (hooks.configure) hooks.configure(*d);
  consoleWriter out = hooks.out ? hooks.out : consoleWriter(printOut);

  base::Status result = runModes(*d, options, out);

  // The exit path.
  d->shutdown();
  (void)d->engine->Stop();
  for (const auto& [id, side] : d->parallelChats) {
    if (side->engine) (void)side->engine->Stop();
  }
  if (!result.Ok()) return result;
  if (!d->restartImage.empty()) return updates::Relaunch(d->restartImage);
  return {};
}

}  // namespace murlo::app
