/*
 * Builds the toolbar button and, as a popover on it, a menu whose context row opens a second
 * popover with the sizes. The tree is rebuilt from the props on each call, so what must last
 * between builds lives elsewhere: the menu's open flag behind props.Open, the submenu's state on
 * the button element. Clicks clear the open flag and then report through the props' callbacks; the
 * choice shows once the caller passes new props. The button must be built first, since both the
 * stored state and the menu hang on it. Hover and the closing delay are worked out during the
 * build, which therefore also has to arrange its own wake-up.
 */
#include "internal/components/model_picker.h"

#include <algorithm>

#include "internal/components/controls.h"
#include "internal/icons/icons.h"
#include "kivo/ui/access.h"
#include "kivo/ui/element.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/node.h"
#include "kivo/ui/richtext.h"
#include "kivo/ui/widgets.h"

namespace murlo::components {

namespace ui = kivo::ui;
using namespace std::chrono_literals;
using timePoint = std::chrono::steady_clock::time_point;

namespace {

// How long the context submenu stays after the pointer has left it and its row.
constexpr auto kSubmenuLinger = 180ms;

constexpr const char* kNotDownloaded = "Not downloaded";

// Yields the text's width at the given font size, which ModelPicker adds up to size its button.
float measure(const ui::Context& ctx, const std::string& text, float size) {
  ui::Span span;
  span.Text = text;
  span.Size = size;
  return ui::MeasureText(ctx, {span}, 0).first;
}

void checkMark(const ui::Context& ctx) { ui::Icon(ctx, icons::Check).Size(16, 16).Shrink(0); }

// The model in use, when it still has to be downloaded: it cannot be chosen, so its row leads
// to the Models page instead.
bool missingRow(const ModelPickerProps& props) { return props.NotDownloaded && !props.Model.ID.empty(); }

// The row of a model still to download names it on one line and says so on the next, so that
// the note never cuts the name.
constexpr float kMissingRowHeight = 44;

// The list height is 32 per row less the last gap, capped at 126: one model gives 30, four give
// 126, six would give 190 and scroll. A missing model's row adds 14 to both the sum and the cap,
// so alone it gets 44. The lower bound of 0 catches an empty list, where the sum would be -2.
void modelList(const ui::Context& ctx, const ui::Theme& theme, const ModelPickerProps& props, keyboardMenu& keys) {
  // Rows of 30 with gaps of 2: four rows show before the list scrolls.
  float n = static_cast<float>(props.Models.size() + (missingRow(props) ? 1 : 0));
  // The missing model's row comes first, and the listed models may repeat its ID.
  std::vector<std::string> ids;
  if (missingRow(props)) ids.push_back(props.Model.ID);
  for (const ModelItem& item : props.Models) ids.push_back(item.Model.ID);
  // rowKeys runs parallel to ids, so the rows below must be built in the order the IDs were
  // pushed, each advancing k exactly once.
  const std::vector<std::string> rowKeys = distinctKeys(ids);
  size_t k = 0;
  float extra = missingRow(props) ? kMissingRowHeight - 30 : 0;
  ui::Scroll(ctx).FillWidth().Height(std::max(0.0f, std::min(126.0f + extra, 32 * n - 2 + extra))).Gap(2).Children([&] {
    if (missingRow(props)) {
      const domain::Model& m = props.Model;
      ui::Element row = pickerRow(ctx, theme, "model-" + rowKeys[k++], "Download " + m.Name + " in Models", false)
                            .Height(kMissingRowHeight);
      // The title fades into its row's background, so the colour is worked out again for the row's
      // present hover and focus state.
      ui::Color bg = pickerBackground(theme, row, false);
      row.Children([&] {
        ui::Column(ctx).Grow(1).MinWidth(0).Gap(1).Children([&] {
          FadingTitle(ctx, theme, m.Name, bg).Label("Option name " + m.Name);
          ui::Text(ctx, kNotDownloaded).FontSize(11).TextColor(theme.TextMuted);
        });
      });
      keys.item(row, m.Name);
      auto on = props.OnDownloadInModels ? props.OnDownloadInModels : props.OnManage;
      // The handler runs after this build, so it holds copies of the flag pointer and the callback
      // rather than a reference to props.
      row.OnClick([open = props.Open, on] {
        if (open != nullptr) *open = false;
        if (on) on();
      });
    }
    for (const ModelItem& item : props.Models) {
      const domain::Model& m = item.Model;
      bool selected = m.ID == props.Model.ID;
      ui::Element row =
          pickerRow(ctx, theme, "model-" + rowKeys[k++], "Use " + m.Name, selected).Role(ui::RoleMenuItemRadio).Checked(selected);
      ui::Color bg = pickerBackground(theme, row, selected);
      row.Children([&] {
        FadingTitle(ctx, theme, m.Name, bg).Label("Option name " + m.Name);
        if (selected) checkMark(ctx);
      });
      keys.item(row, m.Name);
      // The flag is cleared before the callback runs, so OnSelect already finds the menu marked
      // closed.
      row.OnClick([open = props.Open, on = props.OnSelect, id = m.ID] {
        if (open != nullptr) *open = false;
        if (on) on(id);
      });
    }
  });
}

void searchRow(const ui::Context& ctx, const ModelPickerProps& props, keyboardMenu& keys) {
  ctx.Key(ui::anyKey("web-search"));
  ui::Element row = ui::Row(ctx).Label("Web search option").FillWidth().Height(36).Padding({4, 10}).Gap(10);
  // The switch works on a copy of the chat's setting; the controller stores the change.
  bool* on = ui::Local(row, "search", [&] { return props.SearchOn; });
  // Without storage for the switch's value the row stays empty and registers nothing with the
  // keyboard menu.
  if (on == nullptr) return;
  *on = props.SearchOn;
  row.Children([&] {
    ui::Text(ctx, "Web search").FontSize(13).Grow(1);
    ui::Element sw = searchSwitch(ctx, on).Label("Web search for this chat").Disabled(props.Busy);
    keys.item(sw, "Web search");
    // The switch has already flipped the copy when this runs, so *on is the requested value: with
    // SearchOn true a click calls f(false). The next build overwrites the copy with
    // props.SearchOn, so a change the controller doesn't store disappears again.
    if (props.OnSearch) sw.OnChange([on, f = props.OnSearch] { f(*on); });
  });
}

// Fills the popover that hangs on the button. Rows are registered with the keyboard menu in the
// order they are shown, and finish() comes after the last of them.
void pickerMenu(const ui::Context& ctx, const ui::Theme& theme, contextSubmenuState& state,
                const ModelPickerProps& props, const ui::Element& button, ui::Element pop) {
  float windowH = ui::Size(ctx)[1];
  menuSurface(pop)
      .Label("Model and context menu")
      .Width(232)
      .MaxHeight(windowH - 60)
      .AttachTo(button, ui::AnchorTopRight, ui::AnchorBottomRight)
      .Margin({0, 0, 6, 0});
  keyboardMenu keys(ctx, pop, props.Open);
  pop.Children([&] {
    ui::Column(ctx).FillWidth().Gap(2).Children([&] {
      // With nothing to list the heading and its divider would frame an empty gap.
      if (!props.Models.empty() || missingRow(props)) {
        ui::Text(ctx, "Model").FontSize(12).TextColor(theme.TextMuted).Margin({8, 10, 5, 10});
        modelList(ctx, theme, props, keys);
        // The theme's border colour is the menu's own background; the menu's outline shows.
        ui::Divider(ctx).Background(ui::Hex("#424242")).Margin({8, 10});
      }
      // contextSubmenu builds the row and its popover but returns the row, which is what takes
      // part in this menu's keyboard handling; the sizes get a keyboardMenu of their own.
      keys.item(contextSubmenu(ctx, theme, state, props), "Context window");
      if (props.SearchAvailable) searchRow(ctx, props, keys);
      ui::Element manage = pickerRow(ctx, theme, "manage", "Manage models", false);
      // Drawn as the other rows are: muted text reads as a disabled item.
      manage.Children([&] { ui::Text(ctx, "Manage models").FontSize(13); });
      keys.item(manage, "Manage models");
      manage.OnClick([open = props.Open, on = props.OnManage] {
        if (open != nullptr) *open = false;
        if (on) on();
      });
    });
  });
  keys.finish();
}

}  // namespace

// The key prefixes the callers pass, such as "model-" and "context-", keep rows of different kinds
// apart even where their IDs or numbers match.
ui::Element pickerRow(const ui::Context& ctx, const ui::Theme& theme, const std::string& key, const std::string& label,
                      bool selected) {
  ctx.Key(ui::anyKey(key));
  ui::Element row = ui::ButtonBase(ctx)
                        .Label(label)
                        .FillWidth()
                        .Height(30)
                        .Shrink(0)
                        .Padding({4, 10})
                        .Gap(8)
                        .Justify(ui::AlignStart)
                        .Radius({8})
                        .FocusRing(true);
  // The background comes last because it depends on the hover and focus of the row, which must
  // exist first.
  return row.Background(pickerBackground(theme, row, selected));
}

ui::Color pickerBackground(const ui::Theme& theme, const ui::Element& row, bool selected) {
  return selected || row.Hovered() || row.FocusVisible() ? theme.SurfacePressed : ui::Hex("#282828");
}

// The order of steps matters: hover may open the submenu and cancel a pending close, then an
// expired deadline closes it, then the popover is built from the resulting flag, and finally the
// deadline is set or cleared for the next build.
ui::Element contextSubmenu(const ui::Context& ctx, const ui::Theme& theme, contextSubmenuState& state,
                           const ModelPickerProps& props) {
  // The handlers below run after this function has returned. They reach the state through this
  // pointer, which stays good because the caller keeps the state on the picker button.
  contextSubmenuState* st = &state;
  // Passing Open as the selected flag keeps the row lit while the pointer is in the submenu.
  // Trigger is bound so that the left arrow can hand the focus back here.
  ui::Element row = pickerRow(ctx, theme, "context", "Context window", state.Open).Bind(state.Trigger);
  // An item that opens a submenu, expanded while it shows.
  row.Role(ui::RoleMenuItem).Access([open = state.Open](ui::accessNode& a) {
    a.States |= ui::accExpandable | (open ? ui::accExpanded : 0u);
  });
  row.Children([&] {
    ui::Text(ctx, "Context window").FontSize(13).Grow(1);
    ui::Text(ctx, domain::ContextLabel(props.Context)).FontSize(11).TextColor(theme.TextMuted);
    ui::Icon(ctx, icons::ChevronDown).Size(14, 14).Rotate(-90);
  });
  // Shared by click and right arrow. Unlike hover it asks for focus on the current size, and it
  // overrides a suppressed hover and drops any pending close.
  auto openByKey = [st] {
    st->Open = true;
    st->Focus = true;
    st->SuppressHover = false;
    st->CloseAt = {};
  };
  row.OnClick(openByKey);
  row.OnShortcut(0, ui::KeyRight, openByKey);

  // Leaving the row lifts the suppression; a build with the pointer on an unsuppressed row opens
  // the submenu.
  if (!row.Hovered()) {
    state.SuppressHover = false;
  } else if (!state.SuppressHover) {
    state.Open = true;
    state.CloseAt = {};
  }
  timePoint now = ui::Now(ctx);
  // The comparison includes the deadline itself: 179 ms after leaving, the submenu still shows, at
  // 180 ms it goes.
  if (state.CloseAt != timePoint{} && now >= state.CloseAt) {
    state.Open = false;
    state.CloseAt = {};
  }

  // PopoverBase gets a pointer to state.Open and may clear it, so the earlier value is kept to
  // detect that afterwards.
  bool wasOpen = state.Open;
  ui::Element sub = ui::PopoverBase(ctx, row, &state.Open, [&](ui::Element pop) {
    float windowH = ui::Size(ctx)[1];
    menuSurface(pop)
        .Label("Context submenu")
        .Width(184)
        .MaxHeight(windowH - 24)
        .AttachTo(row, ui::AnchorTopEnd, ui::AnchorTopStart)
        .Margin({0, 0, 0, 8});
    std::vector<int64_t> sizes = domain::ContextSizes(props.Model.MaxContext, props.Context);
    // Seven sizes need 32 * 7 - 2 = 222. In a low window the list stops 12 short of the submenu's
    // own height limit and scrolls.
    float listH = std::min(windowH - 36, 32 * static_cast<float>(sizes.size()) - 2);
    // Opened by key or click it focuses the current size itself; by hover it leaves the focus.
    keyboardMenu keys(ctx, pop, &st->Open, false);
    pop.Children([&] {
      ui::Scroll(ctx).FillWidth().Height(listH).Gap(2).Children([&] {
        for (int64_t size : sizes) {
          // A size in use above the model's maximum has no row: with 16384 in use and a maximum of
          // 8192 nothing is checked, and no row asks for the focus.
          bool selected = size == props.Context;
          std::string label = domain::ContextLabel(size);
          ui::Element r = pickerRow(ctx, theme, "context-" + std::to_string(size), "Context " + label, selected);
          r.Role(ui::RoleMenuItemRadio).Checked(selected);
          r.Children([&] {
            ui::Text(ctx, label + " tokens").FontSize(13).Grow(1);
            if (selected) checkMark(ctx);
          });
          keys.item(r, label);
          if (selected && st->Focus) r.Focus();
          r.OnClick([st, open = props.Open, on = props.OnContext, size] {
            if (open != nullptr) *open = false;
            st->Open = false;
            if (on) on(size);
          });
        }
      });
    });
    keys.finish();
    // The request counts for one build; left set, it would pull the focus back to the current size
    // on later builds while the user moves through the list.
    st->Focus = false;
    // The pointer may still rest on the row, so without SuppressHover the next build would open
    // the submenu again at once.
    pop.OnShortcut(0, ui::KeyLeft, [st, ctx] {
      st->Open = false;
      st->SuppressHover = true;
      st->Trigger.Focus(ctx);
    });
  });
  // Escape or a press outside closed it: hovering the row must not bring it straight back.
  if (wasOpen && !state.Open) state.SuppressHover = true;
  // No submenu was built, so there is no closing delay to run.
  if (sub.zero()) return row;
  if (row.Hovered() || sub.Hovered() || sub.FocusWithin()) {
    state.CloseAt = {};
  } else {
    // The deadline is set once, on the first build with pointer and focus away. Renewing it on
    // each build would keep pushing the close back.
    if (state.CloseAt == timePoint{}) state.CloseAt = now + kSubmenuLinger;
    // With the pointer at rest nothing else might cause a build, and the deadline is checked only
    // while building.
    ui::After(ctx, std::chrono::duration_cast<std::chrono::nanoseconds>(state.CloseAt - now));
  }
  return row;
}

ui::Element ModelPicker(const ui::Context& ctx, const ui::Theme& theme, const ModelPickerProps& props) {
  // Loading takes precedence over the missing file, and either one replaces the context size.
  std::string label = props.Loading         ? "Loading…"
                      : missingRow(props) ? kNotDownloaded
                                          : domain::ContextLabel(props.Context);
  // The spinner's 16 is its 12 plus a gap of 4. The 34 added below is 12 of side padding, two gaps
  // of 4 and the 14 wide chevron. Texts of 100 and 20 thus give 154, or 170 while loading; past
  // 280 the name has to give way, as the label and chevron don't shrink.
  float w1 = measure(ctx, props.Model.Name, 13) + (props.Loading ? 16 : 0);
  float w2 = measure(ctx, label, 11);
  ui::Element button = ui::ButtonBase(ctx)
                           .Label("Choose model")
                           .Tooltip("Model and context size")
                           .Height(28)
                           .Width(std::min(280.0f, w1 + w2 + 34))
                           .MinWidth(0)
                           .Shrink(0)
                           .Padding({0, 6})
                           .Gap(4)
                           .Radius({8})
                           .Disabled(props.Busy)
                           .FocusRing(true);
  bool open = props.Open != nullptr && *props.Open;
  // Spoken as a closed list of choices: the name stays, the model and size shown are its value.
  std::string value = props.Model.Name.empty() ? label : props.Model.Name + " · " + label;
  button.Role(ui::RoleComboBox).Access([value, open](ui::accessNode& a) {
    a.Value = value;
    a.States |= ui::accExpandable;
    if (open) a.States |= ui::accExpanded;
  });
  bool lit = button.Hovered() || open;
  if (lit) button.Background(theme.SurfaceHover);
  // The name fades into this colour, so it has to change together with the button's background.
  ui::Color fade = lit ? theme.SurfaceHover : theme.SurfacePressed;
  button.Children([&] {
    if (props.Loading) activitySpinner(ctx, theme).Label("Model readiness spinner").Size(12, 12);
    FadingTitle(ctx, theme, props.Model.Name, fade);
    ui::Text(ctx, label).FontSize(11).TextColor(theme.TextMuted).Shrink(0);
    ui::Icon(ctx, icons::ChevronDown).Size(14, 14).Shrink(0);
  });
  button.OnClick([flag = props.Open] {
    if (flag != nullptr) *flag = !*flag;
  });

  contextSubmenuState* state = ui::Local(button, "context-submenu", [] { return contextSubmenuState{}; });
  // Clearing the flag ahead of the check below lets the submenu's state reset in the same build,
  // and the popover then finds the menu closed.
  if (props.Busy && props.Open != nullptr) *props.Open = false;
  if (state == nullptr) return button;
  // While the menu is closed the submenu's state is wiped, so the next opening starts without an
  // open submenu, a stale deadline or a suppressed hover.
  if (props.Open == nullptr || !*props.Open) {
    state->Open = false;
    state->Focus = false;
    state->SuppressHover = false;
    state->CloseAt = {};
  }
  ui::PopoverBase(ctx, button, props.Open,
                  [&](ui::Element pop) { pickerMenu(ctx, theme, *state, props, button, pop); });
  return button;
}

}  // namespace murlo::components
