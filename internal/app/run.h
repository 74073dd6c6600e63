// The program's life after its command line was read: the data folder, the controller, and
// one of the run modes (smoke test, snapshot, or the application window), always leaving
// through one exit path that stops every inference engine and starts an installed update.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "internal/app/desktop.h"
#include "internal/app/options.h"

namespace murlo::app {

base::Status Run(Options options);

// What tests change of a run: the catalogue, the controller after it was made (installers
// pointed at hosts of their own), where console text goes, and how long the capture waits.
struct runHooks {
  std::optional<std::vector<domain::Model>> catalog;
  std::function<void(desktop&)> configure;
  consoleWriter out;
  base::Duration captureDelay = std::chrono::seconds(3);
};
base::Status runWith(Options options, const runHooks& hooks);

}  // namespace murlo::app
