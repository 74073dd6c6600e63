// A model as the model lists show it (the model picker, the Models page library and the
// benchmark choice), and the library's card of one model: its name and publisher, the kinds
// of input it takes, its size line, a memory warning and the one action its state allows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/domain/model.h"
#include "kivo/ui/api.h"
#include "kivo/ui/style/theme.h"
#include "kivo/ui/svg.h"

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
  bool FocusAction = false;   // the card's action button takes the focus when built

  bool operator==(const ModelItem&) const = default;
};

// One kind of input a model takes; Available says whether the product accepts it today.
struct modelCapability {
  std::string Name;
  std::string Detail;  // the tooltip
  std::shared_ptr<const kivo::ui::SVG> Icon;
  bool Available = false;
};

// The model's capabilities, text first; a new list each call.
std::vector<modelCapability> modelCapabilities(const domain::Model& model);
// The row of capability icons of the model.
kivo::ui::Element modelCapabilityIcons(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme,
                                       const domain::Model& model);

// The card's line under the name: download size, context length and quantisation.
std::string modelDetails(const domain::Model& model);

// The action button of a card: what it says, its accessible name and whether it is disabled.
struct modelAction {
  std::string Text, Label;
  bool Disabled = false;

  bool operator==(const modelAction&) const = default;
};
modelAction modelActionOf(const ModelItem& item, bool busy);

// The card of one model; busy disables the actions the job forbids. onSelect answers the name
// button and onAction the action button, both with the model's ID; either may be empty. The
// list keys the card: two cards may show one ID.
kivo::ui::Element ModelCard(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, bool busy,
                            const std::function<void(const std::string&)>& onSelect,
                            const std::function<void(const std::string&)>& onAction, const ModelItem& item);

}  // namespace murlo::components
