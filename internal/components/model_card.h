// A model as the model lists show it: the model picker, the Models page library and the
// benchmark choice.
#pragma once

#include <cstdint>
#include <string>

#include "internal/domain/model.h"

namespace murlo::components {

// One model with its state on this device.
struct ModelItem {
  std::string MemoryWarning;  // the model may not fit the memory at the current settings
  domain::Model Model;
  bool Selected = false;     // the settings' selected model
  bool Downloaded = false;   // its files are on this device
  bool Loaded = false;       // the inference server runs it and is ready
  bool Preparing = false;    // a setup of this model is running
  bool Downloading = false;  // the active background download
  bool DownloadStopping = false;
  bool AllowDownloadWhileBusy = false;
  int64_t QueuePosition = 0;  // 1-based place in the download queue; 0 when not waiting

  bool operator==(const ModelItem&) const = default;
};

}  // namespace murlo::components
