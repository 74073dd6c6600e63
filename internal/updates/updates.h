// The product's update client: a thin layer over the application framework's self-updater,
// which owns the update feed, the signed manifest, the download, the signature check and the
// replacement of the program's files. The client tells the running version, says whether
// updates are possible at all, looks for a newer release, installs it with progress, and
// starts the program again after it has exited.
//
// The framework's updater is reached through the Updater and Update interfaces below; the
// program installs the framework's implementation (FrameworkHost) with SetHost when it starts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace kivo {
struct BuildInfo;
}  // namespace kivo

namespace murlo::updates {

// Receives the bytes done and the total of an install.
using ProgressFunc = std::function<void(int64_t done, int64_t total)>;

// A newer version offered by the update feed.
class Update {
 public:
  virtual ~Update() = default;
  virtual std::string Version() const = 0;
  virtual std::string Notes() const = 0;
  // Downloads the delta or full package, verifies it and replaces the program's files; the
  // new version runs after a restart.
  virtual base::Status Install(const base::Context& ctx, const ProgressFunc& progress) = 0;
};

// The framework's self-updater.
class Updater {
 public:
  virtual ~Updater() = default;
  // Self-update works here: a feed and a key are configured, the build is not a development
  // build, and the executable can be replaced in place.
  virtual bool Enabled() const = 0;
  // The newer update, or null when the program is up to date.
  virtual base::Result<std::shared_ptr<Update>> Check(const base::Context& ctx) = 0;
};

// What the package needs of the application framework.
struct Host {
  // A development build (no production marker, KIVO_ENV not "production").
  std::function<bool()> IsDev;
  // The application's version (the one set on it, else the build's identity).
  std::function<std::string()> AppVersion;
  // The self-updater; none means updates are off.
  std::shared_ptr<updates::Updater> SelfUpdater;
};

// Installs the framework's services. Until it is called the build counts as a development
// build without an updater.
void SetHost(Host host);

// The framework's own: its production test, the application's version and its updater module.
Host FrameworkHost();

// Adds what the build fixed to the framework's build-time values: the production mark, and
// the update feed with the key that signs its updates. The application's version is its
// identity's, left as the caller set it: the build's version text is only what
// CurrentVersion reports ("dev" in a development build).
void AddBuildSettings(kivo::BuildInfo& info);

// A newer release found by Check.
struct Release {
  std::string Version;
  std::string Notes;
  std::shared_ptr<Update> Handle;  // what Install needs
};

struct Client {
  std::string Version;  // the running version
  std::shared_ptr<Updater> Source;

  // The newer release, or none when the program is up to date. Gives up after 20 s.
  base::Result<std::optional<Release>> Check(const base::Context& ctx) const;
  // Installs a release that Check returned.
  base::Status Install(const base::Context& ctx, const ProgressFunc& progress, const Release& release) const;
};

// The version text the program was built with; "dev" when none was given.
std::string_view BuildVersion();

// The running version: the build's version text, or the application's version when the text
// is "dev" in a build that is not a development build.
std::string CurrentVersion();

// A client when the framework's updater is usable; none turns updates off for this run.
std::optional<Client> ConfiguredClient();

// The executable an installed update replaces and that is started again.
base::Result<std::string> ImagePath();

// Starts the program at `path` with this run's arguments (kivo::Args, without the program's
// own path), without waiting for it; the new process outlives this one.
base::Status Relaunch(std::string_view path);

}  // namespace murlo::updates
