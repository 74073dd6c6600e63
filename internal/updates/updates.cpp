#include "internal/updates/updates.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "base/os/files.h"
#include "base/os/process.h"

namespace murlo::updates {
namespace {

#ifndef MURLO_VERSION
#define MURLO_VERSION "dev"
#endif

std::mutex& hostMu() {
  static std::mutex mu;
  return mu;
}
Host& host() {
  static Host h;
  return h;
}
std::vector<std::string>& arguments() {
  static std::vector<std::string> args;
  return args;
}

Host currentHost() {
  std::lock_guard<std::mutex> lock(hostMu());
  return host();
}

bool isDev(const Host& h) { return !h.IsDev || h.IsDev(); }

bool usable(const Host& h) { return h.SelfUpdater && h.SelfUpdater->Enabled(); }

}  // namespace

void SetHost(Host h) {
  std::lock_guard<std::mutex> lock(hostMu());
  host() = std::move(h);
}

void SetArguments(std::vector<std::string> args) {
  std::lock_guard<std::mutex> lock(hostMu());
  arguments() = std::move(args);
}

std::string_view BuildVersion() { return MURLO_VERSION; }

std::string CurrentVersion() {
  Host h = currentHost();
  if (BuildVersion() == "dev" && !isDev(h) && h.AppVersion) return h.AppVersion();
  return std::string(BuildVersion());
}

std::optional<Client> ConfiguredClient() {
  Host h = currentHost();
  if (!usable(h)) return std::nullopt;
  return Client{CurrentVersion(), h.SelfUpdater};
}

base::Result<std::optional<Release>> Client::Check(const base::Context& ctx) const {
  if (!Source) return base::Error("updates are not enabled");
  base::Cancelable c = base::WithTimeout(ctx, std::chrono::seconds(20));
  base::Result<std::shared_ptr<Update>> found = Source->Check(c.ctx);
  c.cancel();
  if (!found.Ok()) return found.Err();
  if (!*found) return std::optional<Release>();
  const std::shared_ptr<Update>& u = *found;
  return std::optional<Release>(Release{u->Version(), u->Notes(), u});
}

base::Status Client::Install(const base::Context& ctx, const ProgressFunc& progress,
                             const Release& release) const {
  if (!release.Handle) return base::Error("check for an update before installing");
  return release.Handle->Install(ctx, progress);
}

base::Result<std::string> ImagePath() {
  if (!usable(currentHost())) return base::Error("open the AppImage to install updates");
  return base::os::Executable();
}

base::Status Relaunch(std::string_view path) {
  base::os::Command cmd;
  cmd.Args.push_back(std::string(path));
  {
    std::lock_guard<std::mutex> lock(hostMu());
    cmd.Args.insert(cmd.Args.end(), arguments().begin(), arguments().end());
  }
  base::Result<base::os::Process> p = base::os::Process::Start(cmd);
  if (!p.Ok()) return p.Err();
  // A Process kills its child when destroyed; the new program must outlive this one, so the
  // record is kept for the life of the process and never destroyed.
  static auto* relaunched = new std::vector<base::os::Process>;
  std::lock_guard<std::mutex> lock(hostMu());
  relaunched->push_back(std::move(*p));
  return {};
}

}  // namespace murlo::updates
