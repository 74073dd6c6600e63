// The updater module over the update pipeline (internal/update), with the build-time feed and
// key, the application's name and version, and the executable recorded at start.
#include "kivo/update.h"

#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "base/os/process.h"
#include "kivo/app.h"
#include "kivo/internal/update/updater.h"
#include "kivo/mainloop.h"

namespace kivo {

// Joins the values fixed at build time and the paths recorded at start to the update pipeline.
// Check stops unless Enabled agrees, then returns an Update carrying the pipeline's own record;
// Install needs that record and refuses an Update built by hand. The install folder is worked out
// again on each call, not kept. Leftover removal and relaunch need no check before them.
UpdaterModule Updater;

namespace {

std::string env(const char* name) {
  // getenv gives null for an unset variable, which a std::string must not be built from; unset and
  // empty therefore read the same.
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The application folder: the folder of the executable recorded at start.
base::Result<std::string> installTarget() {
  const std::string exe = startExecutable();
  if (exe.empty()) return base::Error("kivo: the path of the executable is unknown");
  return update::installTarget(exe, !env("APPIMAGE").empty());
}

update::FetchFunc fetcher() {
  return update::fetcher(update::defaultClient(), update::userAgent(App.Name(), App.Version()));
}

}  // namespace

bool UpdaterModule::Enabled() {
  const BuildInfo b = buildInfo();
  // The folder result goes in whole, so an unknown executable turns into false here, not an error.
  return update::updatesEnabled(update::Enablement{b.UpdateFeed, b.UpdatePublicKey, b.Production, env("KIVO_ENV")},
                                installTarget());
}

base::Result<std::optional<Update>> UpdaterModule::Check(const base::Context& ctx) {
  if (!Enabled()) return base::Error("kivo: updates are not enabled for this build");
  const BuildInfo b = buildInfo();
  BASE_ASSIGN(std::optional<update::Update> found,
              update::checkUpdate(ctx, b.UpdateFeed, b.UpdatePublicKey, App.Version(), fetcher()));
  if (!found) return std::optional<Update>();
  Update u;
  u.Version = found->Version;
  u.Notes = found->Notes;
  u.Date = found->Date;
  // The move comes last because the fields above are copied out of the same record.
  u.found_ = std::make_shared<const update::Update>(std::move(*found));
  return std::optional<Update>(std::move(u));
}

base::Status Update::Install(const base::Context& ctx, const UpdateProgress& progress) const {
  if (!found_) return base::Error("kivo: installing the update: the update was not found by a check");
  BASE_ASSIGN(std::string target, installTarget());
  return update::installUpdate(ctx, *found_, target, fetcher(), progress);
}

void removeUpdateLeftovers() {
  const std::string exe = startExecutable();
  if (exe.empty()) return;
  // The path is captured by copy, as the task may outlive this call.
  goTask([exe] {
    // Where an update swapped its files: the executable's folder with links resolved.
    base::Result<std::string> folder = update::installTarget(exe, false);
    if (folder.Ok()) update::cleanUpdateLeftovers(*folder);
  });
}

void relaunchProgram() {
  if (devMode()) {
    // _Exit skips the flushing of stdio buffers, so pending output would be lost without this.
    std::fflush(nullptr);
    std::_Exit(75);
  }
  base::os::Command command;
  command.Args.push_back(startExecutable());
  const std::vector<std::string> args = Args();
  // The first argument is the program's name, already replaced by the recorded path: {app, a, b}
  // adds only a and b. With no arguments, begin() + 1 would pass the end.
  if (!args.empty()) command.Args.insert(command.Args.end(), args.begin() + 1, args.end());
  command.Dir = startDir();
  command.Outlive = true;
  base::Result<base::os::Process> started = base::os::Process::Start(command);
  if (!started.Ok()) {
    base::Log("kivo: starting the program again: " + started.Err().Text());
    return;
  }
  std::move(*started).Release();
}

}  // namespace kivo
