// ==== Model download queue ====
#include <algorithm>

#include "internal/app/desktop.h"
#include "internal/inference/hardware.h"
#include "internal/models/cache_profile.h"

namespace murlo::app {

// Gives the 1-based place among waiting models, or 0 when the model is not waiting; the running
// download is not counted. Reviewed models come before those still awaiting review: with two in
// queue, the first in pending gets 2 + 0 + 1 = 3.
int64_t desktop::downloadPosition(const std::string& id) const {
  for (size_t i = 0; i < downloads.queue.size(); ++i) {
    if (downloads.queue[i].ID == id) return static_cast<int64_t>(i) + 1;
  }
  for (size_t i = 0; i < downloads.pending.size(); ++i) {
    if (downloads.pending[i].ID == id) return static_cast<int64_t>(downloads.queue.size() + i) + 1;
  }
  return 0;
}

// Puts a download up for memory review instead of queueing it directly. Unknown and downloaded
// models are ignored, and so is one already waiting, running or held in the warning dialog.
void desktop::requestModelDownload(const std::string& id) {
  domain::Model model = modelByID(id);
  if (model.ID.empty() || modelDownloaded(model) || downloadPosition(id) > 0) return;
  if (downloads.active && downloads.active->model.ID == id) return;
  // An action shown in the dialog has already left pending, so downloadPosition cannot find it and
  // it needs its own check.
  if (memoryWarningOpen && memoryWarningAction && memoryWarningAction->ID == id && memoryWarningAction->Download) {
    return;
  }
  downloads.failure.clear();
  downloads.pending.push_back(modelAction{id, true});
  reviewNextModelDownload();
}

// Reviews pending requests in order once there is a hardware reading for the selected backend;
// otherwise it starts one probe and is called again when that ends.
void desktop::reviewNextModelDownload() {
  if (ctx.Done() || downloads.checking || memoryWarningOpen || downloads.pending.empty()) return;
  if (hardwareChecked && hardwareBackend == state.Settings.Backend) {
    // A review may open the warning dialog, so the flag is tested on every pass; the remaining
    // requests then stay in pending.
    while (!downloads.pending.empty() && !memoryWarningOpen) {
      modelAction action = downloads.pending.front();
      downloads.pending.erase(downloads.pending.begin());
      reviewLibraryAction(action.ID, action.Download);
    }
    return;
  }
  downloads.checking = true;
  std::string backend = state.Settings.Backend;
  // The worker gets its own copies of the installer and backend name, as the main thread may
  // change the settings during the probe.
  inference::Installer engines = engineInstaller;
  go([this, backend, engines] {
    domain::MemoryInfo reading = inference::HardwareMemory(ctx, engines, backend);
    post([this, backend, reading] {
      // Cleared before the call below, which would otherwise return at once and leave the requests
      // waiting.
      downloads.checking = false;
      if (ctx.Done()) return;
      // A reading for a backend that is no longer selected is dropped; the call below then probes
      // again unless an earlier reading matches.
      if (state.Settings.Backend == backend) {
        hardware = reading;
        hardwareBackend = backend;
        hardwareChecked = true;
      }
      reviewNextModelDownload();
    });
  });
}

// Queues a model without a memory review and starts it if nothing is running. The whole model is
// stored, so later steps need no lookup by id.
void desktop::enqueueModelDownload(const std::string& id) {
  domain::Model model = modelByID(id);
  if (model.ID.empty() || modelDownloaded(model) || downloadPosition(id) > 0) return;
  if (downloads.active && downloads.active->model.ID == id) return;
  downloads.queue.push_back(model);
  startNextModelDownload();
}

// Runs one download at a time. It does nothing while one is active, and the final step of each
// download calls it again.
void desktop::startNextModelDownload() {
  if (downloads.active || ctx.Done()) return;
  std::optional<domain::Model> next;
  while (!downloads.queue.empty()) {
    domain::Model m = downloads.queue.front();
    downloads.queue.erase(downloads.queue.begin());
    // A model may have reached the disk while it waited; such entries are dropped and the next one
    // is tried.
    if (!modelDownloaded(m)) {
      next = std::move(m);
      break;
    }
  }
  if (!next) return;
  base::Cancelable token = base::WithCancel(ctx);
  // This shared object also identifies the download: posted steps compare it with downloads.active
  // to tell whether they still apply.
  auto running = std::make_shared<modelDownload>(modelDownload{*next, token.cancel, false});
  downloads.active = running;
  downloads.progress = {};
  downloads.status = "Preparing download";

  auto reporter = [this, running](std::string label) -> download::ProgressFunc {
    return [this, running, label](const download::Progress& p) {
      post([this, running, label, p] {
        // Drops reports that arrive late, which would otherwise overwrite the "Stopping download…"
        // status or a later download's progress.
        if (downloads.active != running || running->stopping) return;
        downloads.progress = p;
        downloads.status = downloadStatus(label, p);
      });
    };
  };
  download::ProgressFunc model_report = reporter(next->Name);
  download::ProgressFunc projector_report = reporter("Vision projector");
  models::Installer files = modelInstaller;
  domain::Model model = *next;
  go([this, token, running, files, model, model_report, projector_report] {
    domain::CacheProfile profile;
    auto run = [&]() -> base::Status {
      BASE_ASSIGN(std::string path, files.EnsureModel(token.ctx, model, model_report));
      BASE_TRY(files.EnsureProjector(token.ctx, model, projector_report));
      // An unreadable profile falls back to an empty one, so it does not turn a completed download
      // into a failure.
      profile = models::ReadCacheProfile(path).ValueOr(domain::CacheProfile{});
      return {};
    };
    base::Status result = run();
    std::optional<base::Error> err;
    if (!result.Ok()) err = result.Err();
    post([this, running, err, profile] {
      if (downloads.active != running) return;
      forgetModelFiles();  // finished or not, the transfer may have changed the files
      // Must be cleared before startNextModelDownload below, which returns early while a download
      // is active. The model stays valid because this step holds the shared object.
      downloads.active = nullptr;
      downloads.progress = {};
      const domain::Model& m = running->model;
      if (err) {
        if (!isCanceled(*err)) downloads.failure = m.Name + ": " + err->Text();
      } else {
        cacheProfiles[m.ID] = profile;
        downloads.status = "Downloaded · " + m.Name;
      }
      startNextModelDownload();
    });
    token.cancel();
  });
}

// A running download is only flagged and signalled here; its final step clears it and starts the
// next one. A waiting model is removed from both lists.
void desktop::cancelModelDownload(const std::string& id) {
  if (downloads.active && downloads.active->model.ID == id) {
    downloads.active->stopping = true;
    downloads.status = "Stopping download…";
    downloads.active->cancel();
    return;
  }
  std::erase_if(downloads.queue, [&](const domain::Model& m) { return m.ID == id; });
  std::erase_if(downloads.pending, [&](const modelAction& a) { return a.ID == id; });
}

ModelDownloadsProps desktop::modelDownloadsProps() {
  ModelDownloadsProps p;
  if (downloads.active) p.Active = downloads.active->model.Name;
  p.Status = downloads.status;
  p.Failure = downloads.failure;
  p.Progress = downloads.progress;
  p.Queued = static_cast<int64_t>(downloads.queue.size() + downloads.pending.size());
  p.Checking = downloads.checking;
  p.CanCancel = downloads.active && !downloads.active->stopping;
  if (downloads.active) {
    // The id is fixed when the props are built, so a cancel from an older frame cannot stop the
    // download that followed.
    std::string id = downloads.active->model.ID;
    p.OnCancel = [this, id] { cancelModelDownload(id); };
  }
  p.OnClearQueue = [this] { clearModelDownloadQueue(); };
  p.OnDismiss = [this] { downloads.failure.clear(); };
  return p;
}

}  // namespace murlo::app
