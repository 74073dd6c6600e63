// The updater module: an installed application updates itself in place from a signed update
// feed. The feed address and the public key its updates are signed with are fixed when the
// program is built (BuildInfo); without them, in a development run, for an AppImage or where
// nothing can be written beside the application folder, updates are off.
//
// Its seat in the application's lifecycle: Run removes the backups an earlier update left
// behind on a task of its own, and finish starts the program again when a relaunch was asked
// for (App.Relaunch).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"

namespace kivo {

namespace update {
struct Update;
}  // namespace update

// Called with the bytes done and expected of the current download.
using UpdateProgress = std::function<void(int64_t done, int64_t total)>;

// A newer version the feed offers.
class Update {
 public:
  std::string Version;
  std::string Notes;
  base::Time Date;  // zero when the feed gives none or not in RFC 3339 form

  // Downloads the delta from the running version (else the full archive), verifies it with the
  // application's key and swaps it into the application folder; the new version runs after a
  // restart. Failures read "kivo: installing the update: ...", except that of finding the
  // application folder. Any thread; the context cancels the download.
  base::Status Install(const base::Context& ctx, const UpdateProgress& progress) const;

 private:
  friend class UpdaterModule;
  std::shared_ptr<const update::Update> found_;
};

class UpdaterModule {
 public:
  // Whether this installation can update itself: a feed and a key were built in, this is a
  // production build (or KIVO_ENV is "production"), the application folder is known and a
  // folder can be made beside it.
  bool Enabled();
  // The newer version the feed offers, or none when it offers nothing newer than the
  // application's version. Not enabled: "kivo: updates are not enabled for this build".
  // Any thread; it touches no interface state.
  base::Result<std::optional<Update>> Check(const base::Context& ctx);
};
extern UpdaterModule Updater;

// ---- Framework internals ----

// Removes the backups of earlier updates from the application folder on a task of its own.
void removeUpdateLeftovers();
// Starts the program again with the arguments and in the working folder it started with, and
// returns without waiting for it. A development run ends at once with exit code 75 instead, so
// that the development runner starts it again.
void relaunchProgram();

}  // namespace kivo
