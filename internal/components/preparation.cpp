// ==== Response preparation and compaction status ====
// The two small indicators of a reply's life: the spinner with its phase and the seconds since
// sending while nothing has arrived yet, and the notice that the context is being, could not
// be, or was compacted.
#include <chrono>
#include <fmt/format.h>

#include "internal/components/controls.h"
#include "internal/components/message.h"
#include "internal/icons/icons.h"

namespace murlo::components {

namespace ui = kivo::ui;

// Frames are timed on the steady clock and messages on the wall clock; one pairing taken when
// first needed joins the two, so that the counter follows the frame clock (and a test's
// clock) without reading the wall clock per frame.
base::Time frameWallTime(ui::Time frame) {
  static const std::pair<base::Time, ui::Time> anchor{base::Time::Now(), std::chrono::steady_clock::now()};
  return anchor.first.Add(std::chrono::duration_cast<base::Duration>(frame - anchor.second));
}

int64_t elapsedSeconds(base::Time start, base::Time now) {
  base::Duration d = now.Sub(start);
  if (d.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

std::string elapsedText(int64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m {:02}s", seconds / 60, seconds % 60);
  return fmt::format("{}h {:02}m", seconds / 3600, seconds % 3600 / 60);
}

bool runningMessageTool(const std::vector<domain::ToolActivity>& activities) {
  for (const domain::ToolActivity& a : activities)
    if (a.State == "running") return true;
  return false;
}

void responsePreparation(const ui::Context& ctx, const ui::Theme& theme, base::Time created,
                         const MessageActivity& activity) {
  ctx.Key(ui::anyKey("response-preparation"));
  ui::Element root = ui::Column(ctx).Label("Response preparation").FillWidth().Gap(5).TextColor(theme.TextMuted);
  const ui::Time frame = ui::Now(ctx);
  ui::Time* started = ui::Local(root, "started", [frame] { return frame; });
  int64_t elapsed = 0;
  if (!created.IsZero()) {
    elapsed = elapsedSeconds(created, frameWallTime(frame));
  } else if (started != nullptr && frame > *started) {
    elapsed = std::chrono::duration_cast<std::chrono::seconds>(frame - *started).count();
  }
  ui::After(ctx, std::chrono::seconds(1));
  const std::string phase = activity.Preparation == "generating" ? "Generating response…" : "Starting reply…";
  root.Children([&] {
    ui::Row(ctx).FillWidth().Gap(8).Children([&] {
      activitySpinner(ctx, theme).Label("Response preparation spinner");
      ui::Text(ctx, phase).FontSize(14).TextColor(theme.TextMuted);
      ui::Box(ctx)
          .Label("Response preparation elapsed")
          .Tooltip("Time since you sent this message")
          .Children([&] { ui::Text(ctx, elapsedText(elapsed)).FontSize(12).TextColor(theme.TextMuted); });
    });
  });
}

void compactionStatus(const ui::Context& ctx, const ui::Theme& theme, const domain::CompactionStats* stats,
                      const MessageActivity& activity) {
  if (!activity.Compacting && activity.Failure.empty() && stats == nullptr) return;
  ui::Element row =
      ui::Row(ctx).Label("Conversation compaction status").FillWidth().MinHeight(24).Gap(8).TextColor(theme.TextMuted);
  if (!activity.Failure.empty()) {
    row.Tooltip(activity.Failure);
  } else if (stats != nullptr) {
    row.Tooltip(fmt::format("Context reduced from {} to {} tokens. Full chat history is saved.", stats->BeforeTokens,
                            stats->AfterTokens));
  }
  row.Children([&] {
    if (activity.Compacting) {
      activitySpinner(ctx, theme).Label("Compacting conversation spinner");
      ui::Text(ctx, "Compacting conversation…").FontSize(13).TextColor(theme.TextMuted);
    } else if (!activity.Failure.empty()) {
      ui::Text(ctx, activity.Failure).FontSize(13).TextColor(theme.TextMuted).Selectable();
    } else {
      ui::Icon(ctx, icons::Check).Size(14, 14).Shrink(0).TextColor(theme.TextMuted);
      ui::Text(ctx, "Conversation compacted").FontSize(12).TextColor(theme.TextMuted);
    }
  });
}

}  // namespace murlo::components
