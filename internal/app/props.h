// The records through which the controller hands values to the product's views: what a
// generating reply is doing, and the props of the update notice, the download panel and the
// memory planner. The views only read them; the controller fills them. They belong with the
// product's components and move there with their views.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/components/message.h"
#include "internal/components/model_library.h"
#include "internal/domain/model.h"
#include "internal/download/downloader.h"

namespace murlo::app {

// What a generating reply is doing; the record belongs with the message view.
using MessageActivity = components::MessageActivity;

// The update notice and the settings page's update section.
struct AppUpdatesProps {
  std::string Version;
  std::string Status;
  bool Enabled = false;
  bool Available = false;
  bool Checking = false;
  bool Downloading = false;
  bool Ready = false;
  bool CanRestart = false;
  float Progress = 0;
  bool* DisableChecks = nullptr;  // the setting, edited in place
  std::function<void()> OnPreferences;
  std::function<void()> OnCheck;
  std::function<void()> OnDownload;
  std::function<void()> OnRestart;
  std::function<void()> OnCancel;
  std::function<void()> OnLater;
};

// The download panel and the memory planner of the models page.
using ModelDownloadsProps = components::ModelDownloadsProps;
using PlannerModel = components::PlannerModel;
using MemoryPlannerProps = components::MemoryPlannerProps;

}  // namespace murlo::app
