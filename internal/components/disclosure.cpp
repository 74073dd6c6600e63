// ==== Thinking, tool activity and sources ====
// Each is a disclosure: a header naming what happened and a panel below it. Thinking opens by
// itself while the model thinks and closes when the thought ends; tool entries and sources
// open only when the user opens them.
#include <cmath>
#include <fmt/format.h>

#include "base/url.h"
#include "internal/components/controls.h"
#include "internal/components/markdown.h"
#include "internal/components/message.h"
#include "internal/icons/icons.h"
#include "kivo/ui/collapsible.h"
#include "kivo/ui/widgets.h"

namespace murlo::components {

namespace ui = kivo::ui;

namespace {

// The disclosure's chevron: pointing right when closed, down when open.
void chevron(const ui::Context& ctx, float progress) {
  // The icon points down when unrotated, so progress 0 turns it by -90 to the right, 0.5 by -45,
  // and 1 leaves it as drawn.
  ui::Icon(ctx, icons::ChevronDown).Size(14, 14).Shrink(0).Rotate(progress * 90 - 90);
}

// The header of a disclosure: a collapsible trigger in the muted colour.
ui::CollapsibleParts disclosure(const ui::Context& ctx, const ui::Theme& theme, bool* open, const std::string& label,
                                float height, float gap, const std::function<void()>& on_disclosure) {
  // The flag behind open belongs to the caller's local state, so a toggle lasts from one pass to
  // the next. The caller fills the trigger and the panel through the returned parts.
  ui::CollapsibleParts parts = ui::CollapsibleBase(ctx, open);
  parts.Trigger.Label(label)
      .Height(height)
      .Gap(gap)
      .Justify(0)
      .TextColor(theme.TextMuted)
      .FocusRing(true)
      .OnChange(on_disclosure);
  return parts;
}

// An address a source card may link to: HTTP or HTTPS, a host, no user information.
bool linkable(const base::url::URL& u) {
  // The parser gives the scheme in lower case, so "HTTPS://" passes too.
  return (u.Scheme == "http" || u.Scheme == "https") && !u.Hostname().empty() && !u.HasUser;
}

}  // namespace

std::string thinkingTitle(bool active, double duration_seconds) {
  // While the model thinks, the duration is ignored, whatever it holds.
  if (active) return "Thinking…";
  // Written as a negated comparison so that NaN is caught along with zero and negative values;
  // infinity needs the second test. All of them give a title without a time.
  if (!(duration_seconds > 0) || !std::isfinite(duration_seconds)) return "Thoughts";
  if (duration_seconds < 1) return "Thought for <1s";
  // Rounds up, so 1.2 seconds reads "2s" and exactly 1 reads "1s"; anything shorter was handled
  // above.
  return fmt::format("Thought for {:.0f}s", std::ceil(duration_seconds));
}

// The order of the tests matters: "running" means work in progress only while the reply is
// generating. Any name other than web_fetch is worded as a search.
std::string toolTitle(const domain::ToolActivity& activity, bool generating) {
  const bool fetch = activity.Name == "web_fetch";
  if (activity.State == "running" && generating) return fetch ? "Reading web page…" : "Searching the web…";
  if (activity.State == "failed") return fetch ? "Could not read web page" : "Web search failed";
  // An entry still marked running after generation ended is shown as stopped, since the first test
  // let it through.
  if (activity.State == "stopped" || activity.State == "running") return fetch ? "Page reading stopped" : "Web search stopped";
  return fetch ? "Read web page" : "Searched the web";
}

void messageThinking(const ui::Context& ctx, const ui::Theme& theme, int64_t message, int64_t segment,
                     const std::string& text, double duration_seconds, bool active,
                     const std::function<void()>& on_disclosure) {
  // The key counts from zero and the names from one: message 2, segment 1 has the key "thinking-2
  // 1" and the label suffix "3 2". Segment 0 adds nothing to either. The space keeps message 1,
  // segment 12 apart from message 11, segment 2.
  std::string key = std::to_string(message);
  if (segment >= 1) key += " " + std::to_string(segment);
  ctx.Key(ui::anyKey("thinking-" + key));
  // Names count messages and segments from one, as a person does.
  std::string suffix = std::to_string(message + 1);
  if (segment >= 1) suffix += " " + std::to_string(segment + 1);
  ui::Element section = ui::Column(ctx).Label("Thinking section " + suffix).FillWidth();
  // The starting value sets both fields from active, so a thought first built while running is
  // open at once and a finished one starts closed.
  thinkingState* st = ui::Local(section, "open", [active] { return thinkingState{active, active}; });
  if (st == nullptr) return;
  // A segment opens when it becomes active and closes when it stops; what the user toggles in
  // between stays.
  if (active != st->Active) {
    // Only a change of active gets here. If the user closes a running thought, Active stays true
    // and later passes leave it closed. This must come before the disclosure is built, which reads
    // Open.
    st->Open = active;
    st->Active = active;
  }
  section.Children([&] {
    ui::CollapsibleParts parts = disclosure(ctx, theme, &st->Open, "Toggle thinking " + suffix, 26, 6, on_disclosure);
    float progress = parts.Progress();
    parts.Trigger.Children([&] {
      chevron(ctx, progress);
      ui::Text(ctx, thinkingTitle(active, duration_seconds)).FontSize(13).TextColor(theme.TextMuted);
    });
    ui::Element panel = parts.Panel([&] {
      ui::Column(ctx).FillWidth().Padding({8, 0, 0, 0}).Children([&] {
        // The markdown takes its text colour from the theme it is given, so a changed copy mutes
        // this panel and leaves the caller's theme as it was.
        ui::Theme muted = theme;
        muted.Text = theme.TextMuted;
        ui::Column(ctx)
            .Label("Thinking text " + suffix)
            .FillWidth()
            .Padding({0, 0, 0, 14})
            .BorderWidth({0, 0, 0, 2})
            .BorderColor(theme.Border)
            .TextColor(theme.TextMuted)
            .Children([&] { markdownView(ctx, muted, text, active); });
      });
    });
    panel.FillWidth();
  });
}

void messageTools(const ui::Context& ctx, const ui::Theme& theme, int64_t message,
                  const std::vector<domain::ToolActivity>& activities, bool generating,
                  const std::function<void(int64_t)>& thoughts, const std::function<void()>& on_disclosure) {
  // State is kept by key, so entries that repeat an ID need distinct keys or they would share one
  // open flag.
  const std::vector<std::string> keys = distinctKeys(activities, [](const domain::ToolActivity& a) { return a.ID; });
  for (size_t k = 0; k < activities.size(); k++) {
    const domain::ToolActivity& a = activities[k];
    // Names count messages and tools from one.
    const int64_t m = message + 1;
    const size_t n = k + 1;
    // The callback gets the index of the tool about to be shown, which lets the caller place
    // thoughts between tools. With two activities it is called with 0, 1 and, after the loop, 2.
    // An unset function is skipped.
    if (thoughts) thoughts(static_cast<int64_t>(k));
    if (!a.Before.empty()) Markdown(ctx, theme, a.Before);
    // The key is for the entry's column, so it's set after the thoughts and the text before the
    // tool, which build elements of their own.
    ctx.Key(ui::anyKey("web-tool-" + keys[k]));
    ui::Element entry = ui::Column(ctx).Label(fmt::format("Web tool {} {}", m, n)).FillWidth();
    bool* open = ui::Local(entry, "open", [] { return false; });
    if (open == nullptr) continue;
    // This is the same condition toolTitle uses for its running titles, so the spinner and the
    // wording change together.
    const bool running = a.State == "running" && generating;
    entry.Children([&] {
      ui::CollapsibleParts parts =
          disclosure(ctx, theme, open, fmt::format("Toggle web tool {} {}", m, n), 28, 8, on_disclosure);
      // An error takes the tooltip even when there are sources as well; with neither, the trigger
      // gets none.
      if (!a.Error.empty())
        parts.Trigger.Tooltip(a.Error);
      else if (!a.Sources.empty())
        parts.Trigger.Tooltip("Show sources");
      parts.Trigger.Children([&] {
        if (running) {
          activitySpinner(ctx, theme).Label(fmt::format("Web tool spinner {} {}", m, n));
        } else {
          ui::Icon(ctx, a.Name == "web_fetch" ? icons::Document : icons::Globe)
              .Size(16, 16)
              .Shrink(0)
              .TextColor(theme.TextMuted);
        }
        ui::Text(ctx, toolTitle(a, generating)).FontSize(13).TextColor(theme.TextMuted);
      });
      ui::Element panel = parts.Panel([&] {
        ui::Column(ctx).FillWidth().Padding({6, 0, 0, 0}).Gap(6).Children([&] {
          // The error is repeated in the panel as selectable text, so it can be copied. Sources
          // follow below it, so a failed tool still lists those it has.
          if (!a.Error.empty()) ui::Text(ctx, a.Error).FillWidth().FontSize(12).TextColor(theme.TextMuted).Selectable();
          sourceLinks(ctx, theme, message, a.Sources);
        });
      });
      panel.FillWidth();
    });
  }
  // Thoughts that come after the last tool get their turn here, also when there are no activities
  // and the loop never ran.
  if (thoughts) thoughts(static_cast<int64_t>(activities.size()));
}

void messageSources(const ui::Context& ctx, const ui::Theme& theme, int64_t message,
                    const std::vector<domain::WebSource>& sources, const std::function<void()>& on_disclosure) {
  // Without sources there is no header either, rather than a disclosure that opens onto nothing.
  if (sources.empty()) return;
  const std::string index = std::to_string(message + 1);  // counted from one in names
  ui::Element section = ui::Column(ctx).Label("Web sources " + index).FillWidth();
  // Starts closed, and no code here changes it afterwards except through the disclosure, so the
  // user's choice stands.
  bool* open = ui::Local(section, "open", [] { return false; });
  if (open == nullptr) return;
  section.Children([&] {
    ui::CollapsibleParts parts = disclosure(ctx, theme, open, "Toggle sources " + index, 26, 6, on_disclosure);
    float progress = parts.Progress();
    parts.Trigger.Children([&] {
      chevron(ctx, progress);
      ui::Text(ctx, fmt::format("Sources · {}", sources.size())).FontSize(12).TextColor(theme.TextMuted);
    });
    ui::Element panel = parts.Panel([&] {
      ui::Column(ctx).FillWidth().Padding({6, 0, 0, 0}).Gap(6).Children(
          [&] { sourceLinks(ctx, theme, message, sources); });
    });
    panel.FillWidth();
  });
}

void sourceLinks(const ui::Context& ctx, const ui::Theme& theme, int64_t message,
                 const std::vector<domain::WebSource>& sources) {
  // Keys come from the whole vector before any source is skipped, so keys[i] always belongs to
  // sources[i]. An address listed twice gets two distinct keys.
  const std::vector<std::string> keys = distinctKeys(sources, [](const domain::WebSource& s) { return s.URL; });
  for (size_t i = 0; i < sources.size(); i++) {
    const domain::WebSource& src = sources[i];
    // The check below tests the result before it is dereferenced, so an address that fails to
    // parse is skipped without being read.
    base::Result<base::url::URL> parsed = base::url::Parse(src.URL);
    // A source the system could not open safely gets no card; the others keep their numbers.
    if (!parsed || !linkable(*parsed)) continue;
    const std::string host = parsed->Hostname();
    // The host can stand in for a missing title because linkable has already refused addresses
    // without one.
    const std::string title = src.Title.empty() ? host : src.Title;
    ctx.Key(ui::anyKey(keys[i]));
    ui::Column(ctx)
        .FillWidth()
        .Padding({8, 12})
        .Gap(3)
        .Radius({8})
        .Background(theme.SurfaceHover)
        .Children([&] {
          // The number is the source's place in the vector: if the second of three is skipped, the
          // cards read 1 and 3. The link gets the address as it was supplied, not one rebuilt from
          // the parsed parts.
          ui::Link(ctx, fmt::format("{}. {} ↗", i + 1, title), src.URL)
              .Label(fmt::format("Source {} for message {}", i + 1, message + 1))
              .FillWidth()
              .FontSize(12);
          // The host is shown even when a title is present, so the reader can see where the link
          // leads whatever the title says.
          ui::Text(ctx, host + " · " + (src.Read ? "Page read" : "Search snippet"))
              .FontSize(11)
              .TextColor(theme.TextMuted);
          if (!src.Published.empty())
            ui::Text(ctx, "Published " + src.Published).FontSize(11).TextColor(theme.TextMuted);
        });
  }
}

}  // namespace murlo::components
