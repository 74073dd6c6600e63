/*
 * Draws the settings page as a fixed heading above a scrolling list of cards. The controls edit
 * the caller's settings object in place through pointers, and a callback then tells the owner that
 * something changed. Idle unloading is the exception: it is edited through two local values, which
 * are combined into the single stored number of minutes. The callbacks are optional, and edits
 * reach the settings object without them.
 */
#include "internal/components/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "internal/components/controls.h"
#include "internal/storage/defaults.h"
#include "kivo/ui/access.h"
#include "kivo/ui/element.h"
#include "kivo/ui/node.h"
#include "kivo/ui/number.h"
#include "kivo/ui/textinput.h"
#include "kivo/ui/widgets.h"

namespace murlo::components {

namespace ui = kivo::ui;

namespace {

const ui::Color kCard(0x20, 0x20, 0x20, 0xff);

ui::Element card(const ui::Context& ctx, const ui::Theme& theme, float gap) {
  return ui::Column(ctx).FillWidth().Padding({18}).Gap(gap).Radius({12}).Background(kCard).Border(1, theme.Border);
}

ui::Element note(const ui::Context& ctx, const ui::Theme& theme, const std::string& text) {
  return ui::Text(ctx, text).FillWidth().FontSize(12).TextColor(theme.TextMuted);
}

// Whole minutes, halves away from zero, kept inside what the number input allows so that a
// stored value from elsewhere cannot overflow the conversion.
int64_t wholeMinutes(double minutes) {
  // Clamping comes first, so the rounded value is small enough for the cast. Within the limits,
  // 7.4 becomes 7 and 7.5 becomes 8.
  return static_cast<int64_t>(std::round(std::clamp(minutes, kMinIdleMinutes, kMaxIdleMinutes)));
}

// Draws the compute backend and the idle unload time. The stored minutes hold two facts, whether
// to unload and after how long, which the controls below split into a choice and a number.
void runtimeCard(const ui::Context& ctx, const ui::Theme& theme, const SettingsProps& props) {
  domain::Settings* value = props.Value;
  card(ctx, theme, 14).Children([&] {
    ui::Text(ctx, "Model runtime").FontSize(15).Bold().Role(ui::RoleHeading).Level(2);
    ui::Row(ctx).FillWidth().Gap(12).AlignItems(ui::AlignCenter).Children([&] {
      // The same width and style as "Unload when idle" below, so both dropdowns line up.
      ui::Text(ctx, "Compute").Width(140).FontSize(13);
      ui::Element backend = backendSelect(ctx, theme, &value->Backend, props.Backends)
                                .Label("Compute backend")
                                .MinWidth(120)
                                .Disabled(props.Busy);
      if (props.OnBackendChange) backend.OnChange(props.OnBackendChange);
    });

    ui::Element row = ui::Row(ctx).FillWidth().Gap(12).AlignItems(ui::AlignCenter);
    // Zero or less is stored for "Never", so the first choice is read from the sign of the stored
    // minutes.
    std::string* choice = ui::Local(row, ui::anyKey(std::string("idle-choice")), [&] {
      return std::string(value->IdleUnloadMinutes <= 0 ? "Never" : "After");
    });
    // While "Never" is stored there is no duration to show, so the field starts at 5. Kept apart
    // from the stored value, the number survives a switch to "Never" and is used again on the way
    // back to "After".
    double* minutes = ui::Local(row, ui::anyKey(std::string("idle-minutes")), [&] {
      return value->IdleUnloadMinutes >= 1 ? static_cast<double>(value->IdleUnloadMinutes) : 5.0;
    });
    // Both values are dereferenced below and in the handlers, so the row stays empty if either is
    // missing.
    if (choice == nullptr || minutes == nullptr) return;
    // The handlers capture this copy rather than props, which is only a reference to the caller's
    // object and may be gone when they run.
    std::function<void()> changed = props.OnIdleChange;
    row.Children([&] {
      ui::Text(ctx, "Unload when idle")
          .Width(140)
          .FontSize(13)
          .Tooltip(
              "Releases model memory after inactivity. Active responses and benchmarks keep it loaded; the next "
              "message reloads it.");
      selectControl(ctx, theme, choice, {"Never", "After"})
          .Label("Idle unload duration")
          .Width(110)
          .OnChange([value, choice, minutes, changed] {
            // Zero is the stored form of "Never" and is replaced only for "After". With 5 in the
            // local number, choosing "After" stores 5, and choosing "Never" stores 0 but leaves
            // the 5 in place.
            value->IdleUnloadMinutes = 0;
            if (*choice == "After") value->IdleUnloadMinutes = wholeMinutes(*minutes);
            if (changed) changed();
          });
      // The number field and its unit appear only for "After"; the dropdown above is already drawn
      // at this point.
      if (*choice != "After") return;
      ui::NumberInput(ctx, minutes, kMinIdleMinutes, kMaxIdleMinutes, 1)
          .Label("Idle unload minutes")
          // The row sizes itself around its field and step buttons; a fixed width would
          // push the buttons over the unit.
          .Shrink(0)
          .OnChange([value, minutes, changed] {
            // The cleaned value is stored and then written back to the field, so both agree: an
            // entry of 7.4 stores 7 and the field shows 7. The owner is told last, when it can
            // read the final value.
            value->IdleUnloadMinutes = wholeMinutes(*minutes);
            *minutes = static_cast<double>(value->IdleUnloadMinutes);
            if (changed) changed();
          });
      ui::Text(ctx, "minutes").FontSize(12).TextColor(theme.TextMuted);
    });
  });
}

void verbosityCard(const ui::Context& ctx, const ui::Theme& theme, const SettingsProps& props) {
  card(ctx, theme, 12).Children([&] {
    ui::Row(ctx).FillWidth().Gap(16).AlignItems(ui::AlignCenter).Children([&] {
      ui::Text(ctx, "Verbosity").FontSize(15).Bold().Role(ui::RoleHeading).Level(2).Grow(1);
      // Bound directly to the stored text, so the two options are also the exact strings that are
      // saved; renaming one would leave existing settings without a matching option.
      ui::Element select = selectControl(ctx, theme, &props.Value->Verbosity, {"Standard", "Detailed"})
                               .Label("Response verbosity")
                               .MinWidth(132);
      if (props.OnChange) select.OnChange(props.OnChange);
    });
    note(ctx, theme, "Detailed shows input/output tokens, TPS and response time beside Copy when you hover a response.");
  });
}

void searchCard(const ui::Context& ctx, const ui::Theme& theme, const SettingsProps& props) {
  domain::Settings* value = props.Value;
  card(ctx, theme, 12).Children([&] {
    ui::Row(ctx).FillWidth().Gap(12).AlignItems(ui::AlignCenter).Children([&] {
      ui::Text(ctx, "Web search").FontSize(15).Bold().Role(ui::RoleHeading).Level(2).Grow(1);
      // The switch writes the flag itself, and the check further down reads the same flag, so
      // turning it on reveals the address controls.
      ui::Element sw = searchSwitch(ctx, &value->WebSearchEnabled).Label("Enable web search").Disabled(props.Busy);
      if (props.OnWebChange) sw.OnChange(props.OnWebChange);
    });
    note(ctx, theme,
         "Let the model search when it needs current information, verification, or a website lookup. Searches and "
         "page requests go online; your model runs locally.");
    // When search is off the rest of the card is left out, but the stored address is not touched
    // and returns with the switch.
    if (!value->WebSearchEnabled) return;
    note(ctx, theme, "SearXNG address");
    ui::Element address = ui::TextInput(ctx, &value->SearXNGURL)
                              .Label("SearXNG address")
                              .Placeholder(std::string(storage::kDefaultSearXNGURL))
                              .FillWidth()
                              .Disabled(props.Busy);
    // The address reports through the same callback as the switch, so the owner hears of both
    // kinds of change in one place.
    if (props.OnWebChange) address.OnChange(props.OnWebChange);
    ui::Row(ctx).FillWidth().Gap(12).AlignItems(ui::AlignCenter).Children([&] {
      // The accessible label stays the same while the visible text changes to "Testing…", so the
      // button can be found under one name. It is disabled during a check to prevent a second one
      // from starting.
      ui::Element test = ui::Button(ctx, props.SearchChecking ? "Testing…" : "Test connection")
                             .Label("Test search connection")
                             .Disabled(props.Busy || props.SearchChecking);
      if (props.OnTestSearch) test.OnClick(props.OnTestSearch);
      if (!props.SearchStatus.empty())
        ui::Text(ctx, props.SearchStatus).Grow(1).MinWidth(0).FontSize(12).TextColor(theme.TextMuted);
    });
    note(ctx, theme,
         "Start a SearXNG service with JSON search enabled, then enter its address. The model menu lets you switch "
         "search off for each chat.");
  });
}

}  // namespace

// The null check here covers all the cards, which dereference Value without testing it again.
void Settings(const ui::Context& ctx, const ui::Theme& theme, const SettingsProps& props) {
  if (props.Value == nullptr) return;
  ui::Column(ctx)
      .Label("Settings page")
      .Grow(1)
      .MinHeight(0)
      .FillWidth()
      .Padding({24, 28})
      .Gap(24)
      .Children([&] {
        ui::Column(ctx).FillWidth().Gap(6).Children([&] {
          ui::Text(ctx, "Settings").FontSize(24).Bold().Role(ui::RoleHeading).Level(1);
          ui::Text(ctx, "Choose how Murlo works.").FontSize(13).TextColor(theme.TextMuted);
        });
        // Only this part scrolls; the heading above stays in view. The minimum height of 0 lets
        // the area become shorter than its content, without which it would grow past the page
        // instead of scrolling.
        ui::Scroll(ctx).Label("Settings content").Grow(1).MinHeight(0).FillWidth().Gap(20).Children([&] {
          runtimeCard(ctx, theme, props);
          verbosityCard(ctx, theme, props);
          searchCard(ctx, theme, props);
          AppUpdates(ctx, theme, props.Updates);
          ui::Column(ctx).FillWidth().Gap(10).Children([&] {
            ui::Text(ctx, "Data: " + props.DataDir).FontSize(11).TextColor(theme.TextMuted).Selectable();
            // As wide as its words, so that its focus ring frames them and not the column.
            if (!props.Model.Repo.empty())
              ui::Link(ctx, "Model card and license ↗", props.Model.PageURL()).FontSize(12).AlignSelf(ui::AlignStart);
          });
        });
      });
}

}  // namespace murlo::components
