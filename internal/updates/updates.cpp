/*
 * Keeps one process-wide Host behind a mutex and answers update questions from copies of it.
 * SetHost fills it, and ConfiguredClient hands out a Client while the Host's updater is enabled.
 * Client::Check turns what the updater found into a Release, whose Handle Client::Install needs,
 * so a check comes before an install. Relaunch then starts a program such as the one ImagePath
 * names.
 */
#include "internal/updates/updates.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "base/os/files.h"
#include "base/os/process.h"
#include "kivo/app.h"
#include "kivo/update.h"

namespace murlo::updates {
namespace {

#include "internal/updates/build.inc"

std::mutex& hostMu() {
  static std::mutex mu;
  return mu;
}
// Callers hold hostMu() while they use the reference.
Host& host() {
  static Host h;
  return h;
}

// Returns a copy, so the Host's callbacks run after the mutex is released and may themselves call
// SetHost without deadlock.
Host currentHost() {
  std::lock_guard<std::mutex> lock(hostMu());
  return host();
}

// A Host without IsDev counts as a development build, which is the state before SetHost.
bool isDev(const Host& h) { return !h.IsDev || h.IsDev(); }

bool usable(const Host& h) { return h.SelfUpdater && h.SelfUpdater->Enabled(); }

// An update the framework's updater found.
class frameworkUpdate : public Update {
 public:
  explicit frameworkUpdate(kivo::Update u) : u_(std::move(u)) {}
  std::string Version() const override { return u_.Version; }
  std::string Notes() const override { return u_.Notes; }
  base::Status Install(const base::Context& ctx, const ProgressFunc& progress) override {
    return u_.Install(ctx, progress);
  }

 private:
  kivo::Update u_;
};

class frameworkUpdater : public Updater {
 public:
  bool Enabled() const override { return kivo::Updater.Enabled(); }
  base::Result<std::shared_ptr<Update>> Check(const base::Context& ctx) override {
    BASE_ASSIGN(std::optional<kivo::Update> found, kivo::Updater.Check(ctx));
    // Being up to date is a success that carries a null pointer, not an error.
    if (!found) return std::shared_ptr<Update>();
    return std::shared_ptr<Update>(std::make_shared<frameworkUpdate>(std::move(*found)));
  }
};

}  // namespace

// A Client handed out earlier shares ownership of its updater and keeps using it after the Host is
// replaced.
void SetHost(Host h) {
  std::lock_guard<std::mutex> lock(hostMu());
  host() = std::move(h);
}

Host FrameworkHost() {
  return Host{[] { return !kivo::productionBuild(); }, [] { return kivo::App.Version(); },
              std::make_shared<frameworkUpdater>()};
}

void AddBuildSettings(kivo::BuildInfo& info) {
  info.Production = std::string(kProduction);
  info.UpdateFeed = std::string(kUpdateFeed);
  info.UpdatePublicKey = std::string(kUpdatePublicKey);
}

std::string_view BuildVersion() { return kBuildVersion; }

std::string CurrentVersion() {
  Host h = currentHost();
  // With the text "dev", IsDev false and an AppVersion of "1.4.0" the result is "1.4.0"; any other
  // build text wins over AppVersion.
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
  // Cancelled before the result is examined, so every return path below has released the timeout.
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
  // The executable the framework's updater replaces: the one recorded when the program started.
  std::string exe = kivo::startExecutable();
  if (exe.empty()) return base::os::Executable();
  return exe;
}

base::Status Relaunch(std::string_view path) {
  base::os::Command cmd;
  cmd.Args.push_back(std::string(path));
  const std::vector<std::string> args = kivo::Args();
  // The emptiness test guards begin() + 1: {"/old/murlo", "-data", "x"} passes on "-data" and "x".
  if (!args.empty()) cmd.Args.insert(cmd.Args.end(), args.begin() + 1, args.end());
  cmd.Outlive = true;
  BASE_ASSIGN(base::os::Process p, base::os::Process::Start(cmd));
  std::move(p).Release();
  return {};
}

}  // namespace murlo::updates
