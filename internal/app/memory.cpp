// ==== Memory readings, fit warnings, library actions ====
#include <chrono>

#include "internal/app/desktop.h"
#include "internal/inference/hardware.h"
#include "internal/models/fit_warning.h"

namespace murlo::app {

// Memory figures come from two sources, the running worker and a hardware probe, and are merged
// here: the worker's values win, and the probe fills the gaps only if it was made for the chosen
// backend. Both readings run through `go` and are applied in a posted callback, which first checks
// that they still fit the current state. The merged figures feed the fit warning, which can hold a
// library action back until the user confirms or cancels it.
domain::MemoryInfo desktop::availableMemory() const {
  domain::MemoryInfo m = memory;
  if (hardwareBackend == state.Settings.Backend) {
    if (m.SystemTotal == 0) {
      m.SystemTotal = hardware.SystemTotal;
      m.SystemAvailable = hardware.SystemAvailable;
    }
    if (m.Devices.empty()) m.Devices = hardware.Devices;
  }
  return m;
}

void desktop::refreshModelMemory() {
  domain::EngineInfo info = engine->Info();
  if (info.PID == 0) {
    memory = {};
    return;
  }
  // One reading is in flight at a time, and the posted callback clears the flag. The two seconds
  // count from when the last reading was applied: one applied 1.5 s ago is kept, one from 2 s ago
  // is renewed.
  if (memoryPolling) return;
  if (!memoryUpdated.IsZero() && base::Time::Now().Sub(memoryUpdated) < std::chrono::seconds(2)) return;
  memoryPolling = true;
  // The copied pointer keeps this engine alive until the reading is done, even if the member
  // changes meanwhile.
  std::shared_ptr<inference::Engine> eng = engine;
  go([this, eng] {
    domain::MemoryInfo reading = eng->Memory();
    post([this, reading] {
      memoryPolling = false;
      domain::EngineInfo now = engine->Info();
      // The worker may have been replaced during the reading, and its figures would then describe
      // a process that is gone. `memoryUpdated` stays as it was.
      if (reading.PID != now.PID) return;
      memory = reading;
      memoryUpdated = base::Time::Now();
      if (now.Backend == state.Settings.Backend) {
        hardwareBackend = now.Backend;
        // Empty parts of a reading do not overwrite hardware figures known from before.
        if (reading.SystemTotal > 0) {
          hardware.SystemTotal = reading.SystemTotal;
          hardware.SystemAvailable = reading.SystemAvailable;
        }
        if (!reading.Devices.empty()) hardware.Devices = reading.Devices;
      }
    });
  });
}

void desktop::refreshHardware() {
  if (hardwarePolling || (hardwareChecked && hardwareBackend == state.Settings.Backend)) return;
  hardwarePolling = true;
  std::string backend = state.Settings.Backend;
  inference::Installer engines = engineInstaller;
  go([this, backend, engines] {
    domain::MemoryInfo reading = inference::HardwareMemory(ctx, engines, backend);
    post([this, backend, reading] {
      hardwarePolling = false;
      // The backend changed while the probe ran, so its result is dropped; the next call can probe
      // for the new one.
      if (state.Settings.Backend != backend) return;
      hardware = reading;
      hardwareBackend = backend;
      hardwareChecked = true;
    });
  });
}

std::string desktop::modelMemoryWarning(const domain::Model& model) const {
  domain::CacheProfile profile;
  if (auto it = cacheProfiles.find(model.ID); it != cacheProfiles.end()) profile = it->second;
  return models::FitWarning(profile, state.Settings.ContextSize, state.Settings.Backend, model, availableMemory());
}

void desktop::requestLibraryAction(const std::string& id, bool download) {
  if (download) {
    requestModelDownload(id);
    return;
  }
  if (modelByID(id).ID.empty() || !canSelectModel()) return;
  refreshHardware();
  reviewLibraryAction(id, false);
}

void desktop::reviewLibraryAction(const std::string& id, bool download) {
  std::string warning = modelMemoryWarning(modelByID(id));
  if (!warning.empty()) {
    memoryWarningOpen = true;
    memoryWarningText = warning;
    memoryWarningAction = modelAction{id, download};
    return;
  }
  performLibraryAction(id, download);
}

void desktop::performLibraryAction(const std::string& id, bool download) {
  if (download) {
    enqueueModelDownload(id);
    return;
  }
  // Checked again because the warning may have stood open while a reply or another job began.
  if (canSelectModel()) chooseChatModel(id);
}

void desktop::cancelMemoryWarning() {
  memoryWarningOpen = false;
  memoryWarningAction.reset();
  reviewNextModelDownload();
}

void desktop::confirmMemoryWarning() {
  // Copied first, since the reset below empties the member before the action is carried out.
  std::optional<modelAction> action = memoryWarningAction;
  memoryWarningOpen = false;
  memoryWarningAction.reset();
  if (action) performLibraryAction(action->ID, action->Download);
  reviewNextModelDownload();
}

}  // namespace murlo::app
