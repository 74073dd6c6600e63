// The two views of the product's self-update: the notice at the top of the main panel while
// a release is available, downloading or ready, and the update section of the settings page.
// Both read one record that the controller fills every frame; they keep no state.
#pragma once

#include <functional>
#include <string>

#include "kivo/ui/api.h"
#include "kivo/ui/style/theme.h"

namespace murlo::components {

struct AppUpdatesProps {
  std::string Version;  // the running version; "dev" or empty in a development build
  std::string Status;
  bool Enabled = false;  // this installation can update itself
  bool Available = false;
  bool Checking = false;
  bool Downloading = false;
  bool Ready = false;  // the downloaded update waits for a restart
  bool CanRestart = false;
  float Progress = 0;             // of the download, 0 to 1
  bool* DisableChecks = nullptr;  // the setting, edited in place; null shows no switch
  std::function<void()> OnPreferences;
  std::function<void()> OnCheck;
  std::function<void()> OnDownload;
  std::function<void()> OnRestart;
  std::function<void()> OnCancel;
  std::function<void()> OnLater;
};

// The control for the update's current stage: the percentage and Cancel while downloading,
// the restart once ready, the download while a release is known; nothing otherwise.
void updateAction(const kivo::ui::Context& ctx, const AppUpdatesProps& props);

// The notice row at the top of the main panel.
kivo::ui::Element AppUpdateBanner(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme,
                                  const AppUpdatesProps& props);

// The "App updates" card of the settings page.
kivo::ui::Element AppUpdates(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const AppUpdatesProps& props);

}  // namespace murlo::components
