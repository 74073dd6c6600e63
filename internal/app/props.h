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
#include "internal/components/updates.h"
#include "internal/domain/model.h"
#include "internal/download/downloader.h"

namespace murlo::app {

// What a generating reply is doing; the record belongs with the message view.
using MessageActivity = components::MessageActivity;

// The update notice and the settings page's update section; the record belongs with its views.
using AppUpdatesProps = components::AppUpdatesProps;

// The download panel and the memory planner of the models page.
using ModelDownloadsProps = components::ModelDownloadsProps;
using PlannerModel = components::PlannerModel;
using MemoryPlannerProps = components::MemoryPlannerProps;

}  // namespace murlo::app
