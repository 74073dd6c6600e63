/*
 * Turns one update record into a notice row and a settings card. Both call updateAction for the
 * control of the current stage, so they offer the same step for the same record, and each adds its
 * own surroundings: a dismiss button in the row; version, preference switch and check button in
 * the card. Buttons forward to the record's callbacks, and a missing callback leaves its button
 * without a handler. The switch is the one control that writes to the caller's data directly.
 */
#include "internal/components/updates.h"

#include <algorithm>
#include <cstdio>

#include "internal/components/controls.h"
#include "kivo/ui/access.h"
#include "kivo/ui/element.h"
#include "kivo/ui/node.h"
#include "kivo/ui/widgets.h"

namespace murlo::components {

namespace ui = kivo::ui;

namespace {

// Opaque and slightly lighter than the theme's Surface, so the card stands out from the window.
const ui::Color kCard(0x20, 0x20, 0x20, 0xff);

}  // namespace

// The stages are tested from latest to earliest in effect, and each match returns. Available may
// stay true during the download and after it, so testing it first would hide Cancel and the
// restart.
void updateAction(const ui::Context& ctx, const AppUpdatesProps& props) {
  if (props.Downloading) {
    char pct[16];
    // Progress above 1 is capped, so 1.4 shows 100%. The format rounds to whole percents: 0.426
    // shows 43%.
    std::snprintf(pct, sizeof pct, "%.0f%%", std::min(props.Progress, 1.0f) * 100);
    ui::Text(ctx, pct).FontSize(12);
    ui::Element cancel = ui::Button(ctx, "Cancel").Label("Cancel app update");
    if (props.OnCancel) cancel.OnClick(props.OnCancel);
    return;
  }
  if (props.Ready) {
    // The tooltip is set whether or not the button is disabled, so it can explain the wait while
    // CanRestart is false.
    ui::Element restart = ui::Button(ctx, "Restart to update")
                              .Disabled(!props.CanRestart)
                              .Tooltip("Finish running replies, downloads and benchmarks before restarting.");
    if (props.OnRestart) restart.OnClick(props.OnRestart);
    return;
  }
  if (props.Available) {
    // Stays visible but disabled during a check, so the button doesn't vanish and come back.
    ui::Element download = ui::Button(ctx, "Download update").Disabled(props.Checking);
    if (props.OnDownload) download.OnClick(props.OnDownload);
  }
}

ui::Element AppUpdateBanner(const ui::Context& ctx, const ui::Theme& theme, const AppUpdatesProps& props) {
  return ui::Row(ctx)
      .Label("App update notice")
      .FillWidth()
      .Shrink(0)
      .Padding({10, 18})
      .Gap(12)
      .AlignItems(ui::AlignCenter)
      .Background(theme.SurfaceHover)
      .Children([&] {
        // Grow takes the free width, and the zero minimum lets a long status shrink instead of
        // pushing the buttons out of the row.
        ui::Text(ctx, props.Status).FontSize(12).Grow(1).MinWidth(0);
        updateAction(ctx, props);
        // During a download Cancel takes the place of dismissal.
        if (!props.Downloading) {
          ui::Element later = ui::Button(ctx, "Later").Label("Dismiss app update notice");
          if (props.OnLater) later.OnClick(props.OnLater);
        }
      });
}

ui::Element AppUpdates(const ui::Context& ctx, const ui::Theme& theme, const AppUpdatesProps& props) {
  return ui::Column(ctx)
      .Label("App updates")
      .FillWidth()
      .Padding({18})
      .Gap(12)
      .Radius({12})
      .Background(kCard)
      .Border(1, theme.Border)
      .Children([&] {
        ui::Row(ctx).FillWidth().Gap(12).AlignItems(ui::AlignCenter).Children([&] {
          ui::Text(ctx, "App updates").FontSize(15).Bold().Role(ui::RoleHeading).Level(2).Grow(1);
          const bool dev = props.Version.empty() || props.Version == "dev";
          ui::Text(ctx, dev ? "Development build" : "Version " + props.Version).FontSize(12).TextColor(theme.TextMuted);
        });
        if (!props.Enabled) {
          ui::Text(ctx, "Built-in updates are available when running an installed release package.")
              .FillWidth()
              .FontSize(12)
              .TextColor(theme.TextMuted);
          // Ends the card here: an installation that cannot update gets its version and this note,
          // without switch, check button or status.
          return;
        }
        if (bool* disable = props.DisableChecks) {
          // The row comes first because the switch's local value is attached to it.
          ui::Element row = ui::Row(ctx).FillWidth().Gap(12).AlignItems(ui::AlignCenter);
          // A fresh value every frame: the setting stays the only state.
          bool* on = ui::Local(row, ui::anyKey(std::string("auto-check")), [] { return false; });
          if (on == nullptr) return;
          *on = !*disable;
          row.Children([&] {
            ui::Text(ctx, "Check for updates automatically").FontSize(13).Grow(1);
            // Copied because the handler runs after this build, when props may be gone. The
            // setting behind disable is held by pointer and must outlive the handler.
            std::function<void()> saved = props.OnPreferences;
            // The switch shows the opposite of the setting, so the value is inverted on the way in
            // and back. The setting is written before saved runs, so that callback already sees
            // the new value.
            searchSwitch(ctx, on).Label("Check for app updates automatically").OnChange([disable, on, saved] {
              *disable = !*on;
              if (saved) saved();
            });
          });
        }
        ui::Row(ctx).FillWidth().Gap(12).AlignItems(ui::AlignCenter).Children([&] {
          // Blocked while a check runs and once a download has started or finished, so a new check
          // can't interfere with the release in hand.
          ui::Element check = ui::Button(ctx, props.Checking ? "Checking…" : "Check for updates")
                                  .Label("Check for app updates")
                                  .Disabled(props.Checking || props.Downloading || props.Ready);
          if (props.OnCheck) check.OnClick(props.OnCheck);
          updateAction(ctx, props);
        });
        // An empty status adds no text element, so the column leaves no extra gap for it.
        if (!props.Status.empty())
          ui::Text(ctx, props.Status).FillWidth().FontSize(12).TextColor(theme.TextMuted);
        ui::Text(ctx, "Updates download when you choose. Chats and models stay on this computer.")
            .FillWidth()
            .FontSize(12)
            .TextColor(theme.TextMuted);
      });
}

}  // namespace murlo::components
