// The settings page: the compute backend, when an idle model is unloaded, how much detail a
// reply shows, web search with its service address and a connection test, the update
// section, and the data folder with a link to the selected model's card. The controls edit
// the caller's settings record in place and then tell the caller through the callbacks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/components/updates.h"
#include "internal/domain/model.h"
#include "internal/domain/settings.h"
#include "kivo/ui/api.h"
#include "kivo/ui/style/theme.h"

namespace murlo::components {

struct SettingsProps {
  AppUpdatesProps Updates;
  domain::Settings* Value = nullptr;  // edited in place
  std::vector<std::string> Backends;
  bool Busy = false;  // disables the backend and web search controls
  std::string DataDir;
  domain::Model Model;  // the selected model; only its repository is used
  std::function<void()> OnChange;  // the verbosity changed
  std::function<void()> OnBackendChange;
  std::function<void()> OnIdleChange;
  std::function<void()> OnWebChange;
  std::function<void()> OnTestSearch;
  bool SearchChecking = false;
  std::string SearchStatus;  // the last probe's result; empty shows none
};

// The idle-unload minutes the number input allows.
inline constexpr double kMinIdleMinutes = 1, kMaxIdleMinutes = 10080;

// The page under the current parent; nothing without a settings record.
void Settings(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const SettingsProps& props);

}  // namespace murlo::components
