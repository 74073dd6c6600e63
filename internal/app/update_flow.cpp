// ==== Application updates ====
#include "base/log.h"
#include "internal/app/desktop.h"
#include "internal/platform/backends.h"

namespace murlo::app {

namespace updater = ::murlo::updates;

// Takes an application update from check to restart. The check and the install run in functions
// passed to go, and their results return through post, whose callbacks write the shared updates
// fields. Those fields also decide what may start: a check or download needs updates.client, which
// startUpdateMonitorEvery sets, a download needs the release a check found, and a restart needs
// installed. updateProps and settingsProps hand this state and the steps to the views as values
// and callbacks.
void desktop::startUpdateMonitor() { startUpdateMonitorEvery(std::chrono::seconds(20), std::chrono::hours(6)); }

void desktop::startUpdateMonitorEvery(base::Duration first, base::Duration every) {
  // An empty client is how updates stay switched off: checkAppUpdates and downloadAppUpdate return
  // at once and updateProps reports Enabled as false. That is why a failed image path resets it
  // too.
  updates.client = updater::ConfiguredClient();
  if (!updates.client) return;
  base::Result<std::string> path = updater::ImagePath();
  if (!path.Ok()) {
    updates.client.reset();
    return;
  }
  updates.path = *path;
  go([this, first, every] {
    base::Duration delay = first;
    for (;;) {
      if (!base::SleepFor(ctx, delay).Ok()) return;
      // The setting is read at each wake, so switching checks off or on takes effect at the next
      // one while the loop keeps running.
      post([this] {
        if (!state.Settings.DisableUpdateChecks) checkAppUpdates();
      });
      delay = every;
    }
  });
}

void desktop::checkAppUpdates() {
  if (!updates.client || updates.checking || updates.downloading || updates.installed) return;
  updates.checking = true;
  updates.status = "Checking for updates…";
  updater::Client client = *updates.client;
  go([this, client] {
    base::Result<std::optional<updater::Release>> found = client.Check(ctx);
    post([this, found] {
      // Cleared before the outcomes are told apart, so each early return below leaves the next
      // check free to start.
      updates.checking = false;
      if (!found.Ok()) {
        base::Logf("check app updates: {}", found.Err().Text());
        updates.status = "Could not check for updates. Check your connection and try again.";
        return;
      }
      if (!*found) {
        updates.status = "Murlo is up to date.";
        return;
      }
      const updater::Release& release = **found;
      // Must run before the release is overwritten. A dismissed 2.0 found again stays hidden,
      // while 2.1 brings the notice back.
      if (!updates.release || updates.release->Version != release.Version) updates.hidden = false;
      updates.release = release;
      updates.status = "Murlo " + release.Version + " is available.";
    });
  });
}

void desktop::downloadAppUpdate() {
  if (!updates.client || !updates.release || updates.downloading || updates.installed) return;
  base::Cancelable token = base::WithCancel(ctx);
  updates.cancel = token.cancel;
  updates.downloading = true;
  updates.hidden = false;
  updates.progress = 0;
  updates.status = "Downloading Murlo " + updates.release->Version + "…";
  updater::Client client = *updates.client;
  updater::Release release = *updates.release;
  go([this, token, client, release] {
    base::Status installed = client.Install(
        token.ctx,
        [this](int64_t done, int64_t total) {
          post([this, done, total] {
            // A total of zero or less gives 0 instead of a division by zero; 1 of 4 gives 0.25.
            updates.progress = total > 0 ? static_cast<float>(done) / static_cast<float>(total) : 0.0f;
          });
        },
        release);
    // Read before token.cancel() below, which would otherwise make an ordinary failure look like a
    // stopped download.
    const bool ended = token.ctx.Done();
    std::optional<base::Error> err;
    if (!installed.Ok()) err = installed.Err();
    post([this, err, ended, version = release.Version] {
      updates.downloading = false;
      updates.cancel = nullptr;
      // Success is tested first, so a cancel that comes after the install has finished still ends
      // as installed.
      if (!err) {
        updates.installed = true;
        updates.progress = 1;
        updates.status = "Murlo " + version + " is ready. Restart when you’re finished.";
      } else if (ended) {
        updates.status = "Update download stopped.";
      } else {
        updates.status = "Could not install the update: " + err->Text();
      }
    });
    token.cancel();
  });
}

bool desktop::canRestartForUpdate() const {
  // An open memory warning blocks the restart only when it is about a download, not about using a
  // model.
  const bool reviewing = downloads.checking || (memoryWarningOpen && memoryWarningAction && memoryWarningAction->Download);
  return busy.empty() && runningChats().empty() && !pendingReply && !capacityRunning && !downloads.active &&
         !reviewing && downloads.queue.empty() && downloads.pending.empty();
}

void desktop::restartForUpdate() {
  if (!updates.installed || !canRestartForUpdate()) return;
  // The draft has to be in the state before Save writes it. If saving fails, the restart is given
  // up and installed stays set, so it can be asked for again.
  keepDraft();
  base::Status saved = store.Save(state);
  if (!saved.Ok()) {
    updates.status = "Could not save your work before restarting: " + saved.Err().Text();
    return;
  }
  // Set before quitApp, because the exit path starts the image named here.
  restartImage = updates.path;
  if (quitApp) quitApp();
}

AppUpdatesProps desktop::updateProps() {
  AppUpdatesProps p;
  p.Version = updater::CurrentVersion();
  p.Status = updates.status;
  p.Enabled = updates.client.has_value();
  p.Available = updates.release.has_value();
  p.Checking = updates.checking;
  p.Downloading = updates.downloading;
  p.Ready = updates.installed;
  p.CanRestart = canRestartForUpdate();
  p.Progress = updates.progress;
  // Points into the live state, so the view edits the setting itself and OnPreferences only has to
  // save it.
  p.DisableChecks = &state.Settings.DisableUpdateChecks;
  p.OnPreferences = [this] { save(); };
  p.OnCheck = [this] { checkAppUpdates(); };
  p.OnDownload = [this] { downloadAppUpdate(); };
  p.OnRestart = [this] { restartForUpdate(); };
  p.OnCancel = [this] {
    if (updates.cancel) updates.cancel();
  };
  p.OnLater = [this] { updates.hidden = true; };
  return p;
}

components::SettingsProps desktop::settingsProps() {
  components::SettingsProps p;
  p.Updates = updateProps();
  p.Value = &state.Settings;
  p.Backends = platform::Backends();
  p.Busy = !busy.empty();
  p.DataDir = dataDir();
  p.Model = selected();
  p.OnChange = [this] { save(); };
  p.OnBackendChange = [this] { updateBackend(); };
  p.OnIdleChange = [this] { updateIdleUnload(); };
  p.OnWebChange = [this] { updateWebSettings(); };
  p.OnTestSearch = [this] { testWebSearch(); };
  p.SearchChecking = webChecking;
  p.SearchStatus = webCheckStatus;
  return p;
}

}  // namespace murlo::app
