/*
 * Builds the shared controls from the toolkit's base elements and gives them the theme's colours.
 * What must last from one build to the next, such as menu handles, scroll state and the last
 * announcement, is kept with ui::Local on an element, while draw callbacks hold copies of their
 * colours and sizes. The dropdown is the core of both selects, which merely turn their strings
 * into options. A keyboard menu has a fixed order of calls: construct it, pass the rows through
 * item(), then call finish().
 */
#include "internal/components/controls.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include "internal/components/message.h"
#include "internal/icons/icons.h"
#include "kivo/ui/access.h"
#include "kivo/ui/element.h"
#include "kivo/ui/node.h"
#include "kivo/ui/paint.h"
#include "kivo/ui/path.h"
#include "kivo/ui/richtext.h"

namespace murlo::components {

namespace ui = kivo::ui;
using namespace std::chrono_literals;

namespace {

const ui::Color kBlack(0, 0, 0, 255);

// The panel colour of menus, also the resting colour of their rows.
ui::Color menuColor() { return ui::Hex("#282828"); }

// A circular arc of `length` radians from `start`, as a polyline of 33 points.
void strokeArc(ui::Painter& p, float cx, float cy, float r, float start, float length, const ui::Color& c) {
  ui::Path path;
  for (int i = 0; i <= 32; i++) {
    // The loop includes 32, so the last point lands on start + length and a full turn ends where
    // it began.
    float a = start + static_cast<float>(i) * length / 32;
    float x = cx + r * std::cos(a), y = cy + r * std::sin(a);
    if (i == 0)
      path.MoveTo(x, y);
    else
      path.LineTo(x, y);
  }
  p.StrokePath(path, 1.6f, c);
}

}  // namespace

ui::Element menuSurface(ui::Element e) {
  return e.Padding({6})
      .Radius({12})
      .Background(menuColor())
      .Border(1, ui::Hex("#424242"))
      .Shadow(0, 8, 24, 0, kBlack.Alpha(0.35f));
}

// The handles are kept in the popup's local state, not in this object, because the shortcuts
// installed by finish() use them when a key is pressed. The pointer to open may be null; then Tab
// has nothing to close.
keyboardMenu::keyboardMenu(const ui::Context& ctx, ui::Element popup, bool* open, bool focusFirst)
    : ctx_(ctx), popup_(popup), open_(open), focusFirst_(focusFirst) {
  popup.Role(ui::RoleMenu).FocusGroup(2);
  handles_ = ui::Local(popup, "menu-items", [] { return std::vector<ui::Handle>{}; });
}

// Registers a row as the next item. The order of calls is the index shared by handles_, texts_ and
// disabled_, so rows go in as they are displayed. The disabled state is read here and must be set
// on the row beforehand.
ui::Element keyboardMenu::item(ui::Element row, const std::string& text) {
  if (row.zero() || handles_ == nullptr) return row;
  const size_t i = texts_.size();
  // The list grows but never shrinks, so after a longer menu it can hold more handles than there
  // are texts.
  if (handles_->size() <= i) handles_->resize(i + 1);
  row.Bind((*handles_)[i]);
  const bool off = row.IsDisabled();
  texts_.push_back(text);
  disabled_.push_back(off);
  // A role other than plain button that the row already carries is left alone.
  if (ui::node* n = row.resolve(); n != nullptr && (n->role == 0 || n->role == ui::RoleButton)) row.Role(ui::RoleMenuItem);
  if (focusFirst_ && !off) {
    // Only in the frame the item appears: the menu has just opened.
    row.AutoFocus();
    // Cleared so that later rows don't ask for focus too. Disabled rows ahead of the first enabled
    // one are passed over.
    focusFirst_ = false;
  }
  return row;
}

// Installs the shortcuts and must follow the last item(): the jump closure copies the letters and
// disabled flags gathered so far, so a row added afterwards could not be reached by typing.
void keyboardMenu::finish() {
  if (popup_.zero() || handles_ == nullptr) return;
  // Copied to a local so that the closure captures the pointer itself and not this object. The
  // bool behind it has to outlive the shortcuts.
  bool* open = open_;
  auto close = [open] {
    if (open != nullptr) *open = false;
  };
  popup_.OnShortcut(0, ui::KeyTab, close);
  popup_.OnShortcut(ui::ModShift, ui::KeyTab, close);
  // The first letters of the items, folded as the keys type them.
  std::vector<char> initials;
  for (const std::string& t : texts_) {
    // An empty text yields 0, which matches no letter or digit but keeps the indexes aligned.
    char c = t.empty() ? 0 : t[0];
    initials.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  auto jump = [ctx = ctx_, handles = handles_, initials, off = disabled_](char c) {
    const size_t n = std::min(initials.size(), handles->size());
    // The value n stands for "no item has focus".
    size_t at = n;
    for (size_t i = 0; i < n; i++)
      if ((*handles)[i].FocusWithin(ctx)) at = i;
    // From the item after the focused one, round to it again: the same letter walks on.
    for (size_t k = 1; k <= n; k++) {
      // With four items and focus on index 1 the search tries 2, 3, 0, 1; with no focus it starts
      // at 0. Disabled items are skipped.
      const size_t j = at == n ? k - 1 : (at + k) % n;
      if (initials[j] == c && !off[j]) {
        (*handles)[j].Focus(ctx);
        return;
      }
    }
  };
  for (ui::Key k = ui::KeyA; k <= ui::KeyZ; k++)
    popup_.OnShortcut(0, k, [jump, c = static_cast<char>('a' + (k - ui::KeyA))] { jump(c); });
  for (ui::Key k = ui::Key0; k <= ui::Key9; k++)
    popup_.OnShortcut(0, k, [jump, c = static_cast<char>('0' + (k - ui::Key0))] { jump(c); });
}

// Lets the user pick one of the options through a trigger and a popup list. The early return
// covers a null value, since the code after it dereferences the pointer freely.
ui::Element dropdown(const ui::Context& ctx, const ui::Theme& theme, std::string* value,
                     const std::vector<dropdownOption>& options) {
  ui::SelectParts sel = ui::SelectBase(ctx, value);
  ui::Element trigger = sel.Trigger;
  if (trigger.zero() || value == nullptr) return trigger;

  ui::Color bg = trigger.Hovered() || sel.Open() ? theme.SurfaceHover : theme.Surface;
  trigger.Height(32)
      .MinWidth(0)
      .Padding({4, 10})
      .Gap(8)
      .Radius({8})
      .Border(1, theme.Border)
      .FocusRing(true)
      .Background(bg);
  // Stays as the label when the value matches none of the options.
  std::string label = "Choose a model";
  for (const dropdownOption& o : options)
    if (o.Value == *value) {
      label = o.Label;
      break;
    }
  trigger.Children([&] {
    // The title fades into the colour it is given, so this must be the trigger's own background or
    // the fade would show as a patch.
    FadingTitle(ctx, theme, label, bg);
    ui::Icon(ctx, icons::ChevronDown).Size(14, 14).Shrink(0);
  });

  sel.Popup([&](ui::Element popup) {
    float windowH = ui::Size(ctx)[1];
    // A short list shows whole; a long one scrolls inside a panel that fits the window.
    float listH = std::min(windowH - 36, 32 * static_cast<float>(options.size()) - 2);
    menuSurface(popup).Label("Dropdown options").Width(trigger.Bounds().W).MaxHeight(windowH - 24);
    popup.Children([&] {
      ui::Scroll(ctx).FillWidth().Gap(2).Height(listH).Children([&] {
        for (const dropdownOption& o : options) {
          ui::Element row = sel.Item(o.Value);
          bool current = o.Value == *value;
          // Computed once because the row's background and the fade of its title must be the same
          // colour.
          ui::Color rowBg = current || row.Highlighted() || row.Hovered() || row.FocusVisible() ? theme.SurfacePressed
                                                                                                 : menuColor();
          row.Label(o.Label)
              .FillWidth()
              .Height(30)
              .Shrink(0)
              .Padding({4, 10})
              .Gap(8)
              .Radius({8})
              .Background(rowBg)
              .Children([&] {
                FadingTitle(ctx, theme, o.Label, rowBg);
                if (current) ui::Icon(ctx, icons::Check).Size(16, 16).Shrink(0);
              });
        }
      });
    });
  });
  return trigger;
}

ui::Element selectControl(const ui::Context& ctx, const ui::Theme& theme, std::string* value,
                          const std::vector<std::string>& options) {
  std::vector<dropdownOption> opts;
  opts.reserve(options.size());
  for (const std::string& o : options) opts.push_back(dropdownOption{o, o});
  return dropdown(ctx, theme, value, opts);
}

ui::Element backendSelect(const ui::Context& ctx, const ui::Theme& theme, std::string* value,
                          const std::vector<std::string>& backends) {
  std::vector<dropdownOption> opts;
  opts.reserve(backends.size());
  // The option keeps the raw backend string as its value; the friendlier label is for display.
  for (const std::string& b : backends) opts.push_back(dropdownOption{b, responseBackendLabel(b)});
  return dropdown(ctx, theme, value, opts);
}

ui::Element searchSwitch(const ui::Context& ctx, bool* value) {
  const ui::Theme* pass = ui::ThemeOf(ctx);
  // Falls back to a default theme when the context has none.
  ui::Theme t = pass != nullptr ? *pass : ui::Theme{};
  float s = t.Space(1);
  ui::Element sw = ui::SwitchBase(ctx, value);
  if (sw.zero()) return sw;
  // One animated value from 0 to 1 drives the track colour, the knob colour and the knob's
  // position, so they change together.
  float p = sw.Animate("knob", 140ms, value != nullptr && *value ? 1.0f : 0.0f);
  ui::Color track = t.Border.Mix(t.Text, 0.15f).Mix(t.Accent, p);
  ui::Color knob = t.Text.Mix(t.AccentText, p);
  ui::BoxShadow shade{0, 1, 3, 0, kBlack.Alpha(0.25f), false};
  return sw.Size(9 * s, 5 * s).Radius({2.5f * s}).Background(track).Draw([=](ui::Painter& pa, ui::Rect r) {
    // The knob leaves half a unit free on each side. With a unit of 4 the switch is 36 by 20, the
    // knob is 16 wide, and it travels 16 from an offset of 2, ending 2 short of the right edge.
    float d = r.H - s;
    float x = r.X + s / 2 + (r.W - r.H) * p, y = r.Y + s / 2;
    pa.Shadow(ui::Rect{x, y, d, d}, d / 2, shade);
    pa.Fill(x, y, d, d, d / 2, knob);
  });
}

// Shows a title on one line and, when it is cut off, fades its end into the given background. The
// width is measured at size 13, which must match the font size of the text below, or the fade
// would appear at the wrong widths.
ui::Element FadingTitle(const ui::Context& ctx, const ui::Theme& theme, const std::string& title, ui::Color fade) {
  ui::Span span;
  span.Text = title;
  span.Size = 13;
  float natural = ui::MeasureText(ctx, {span}, 0).first;
  ui::Element box = ui::Box(ctx).Grow(1).MinWidth(0).Height(18).Clip().Justify(1);
  box.Children([&] { ui::Text(ctx, title).FontSize(13).TextColor(theme.Text).FillWidth().NoWrap(); });
  ui::LinearGradient g;
  // The same colour at zero opacity, so the gradient changes in opacity and not in hue.
  g.From = fade.Alpha(0);
  g.To = fade;
  g.Angle = 90;
  return box.DrawOver([natural, g](ui::Painter& p, ui::Rect r) {
    // A title that fits gets no fade, and an empty rectangle draws nothing.
    if (!(r.W > 0) || r.W >= natural) return;
    float w = std::min(12.0f, r.W);
    p.FillGradient(r.X + r.W - w, r.Y, w, r.H, 0, g);
  });
}

ui::Element activitySpinner(const ui::Context& ctx, const ui::Theme& theme) {
  ui::Color ring = theme.TextMuted.Alpha(0.45f), arc = theme.TextMuted;
  return ui::Box(ctx).Size(16, 16).Shrink(0).Role(ui::RoleProgress).Draw([ring, arc](ui::Painter& p, ui::Rect r) {
    constexpr float kPi = std::numbers::pi_v<float>;
    // The stroke is 1.6 wide and reaches 0.8 beyond the radius, so taking off 1 keeps it inside
    // the box.
    float cx = r.X + r.W / 2, cy = r.Y + r.H / 2, radius = r.W / 2 - 1;
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(p.Now().time_since_epoch()).count();
    // One turn takes 900 ms: a remainder of 225 is a quarter turn. The remainder is taken in
    // integers, as a float would lose milliseconds in so large a count, and the second modulo
    // keeps it from going negative.
    float start = 2 * kPi * static_cast<float>(((ms % 900) + 900) % 900) / 900;
    strokeArc(p, cx, cy, radius, 0, 2 * kPi, ring);
    strokeArc(p, cx, cy, radius, start, 0.7f * kPi, arc);
    // About 30 frames a second while a spinner is drawn, none once it is gone.
    p.After(std::chrono::nanoseconds(33'333'333));
  });
}

ui::Element chatActivity(const ui::Context& ctx, const ui::Theme& theme, const std::string& title) {
  // The later Size replaces the spinner's 16; its drawing works from the rectangle it receives, so
  // the ring shrinks with it.
  return activitySpinner(ctx, theme).Label("Generating " + title).Tooltip("Generating response").Size(14, 14);
}

ui::Element navigationRow(const ui::Context& ctx, const ui::Theme& theme, const std::string& key,
                          const std::string& label, bool active, bool disabled) {
  ctx.Key(ui::anyKey(key));
  ui::Element row = ui::ButtonBase(ctx);
  row.Label(label)
      .FillWidth()
      .Height(28)
      .Padding({0, 8})
      .Gap(6)
      .Justify(0)
      .Radius({9})
      .Disabled(disabled)
      .FocusRing(true);
  // The colour depends on the row's hover and focus state, so the row has to exist first.
  return row.Background(navigationBackground(theme, row, active));
}

// Exposes an element as a selectable list item to assistive technology. The status becomes the
// description only when it isn't empty, so an empty one overwrites nothing.
ui::Element choosableItem(ui::Element e, bool selected, const std::string& status) {
  return e.Role(ui::RoleListItem).Checked(selected).Access([status](ui::accessNode& a) {
    a.States |= ui::accSelectable;
    if (!status.empty()) a.Description = status;
  });
}

ui::Color navigationBackground(const ui::Theme& theme, const ui::Element& e, bool active) {
  // Active, hovered and keyboard-focused rows share one colour.
  return active || e.Hovered() || e.FocusVisible() ? theme.SurfaceHover : theme.Surface;
}

ui::Element iconAction(const ui::Context& ctx, const ui::Theme& theme, const std::shared_ptr<const ui::SVG>& svg,
                       const std::string& label, bool disabled, bool tabStop) {
  ui::Element b = ui::ButtonBase(ctx)
                      .Size(24, 24)
                      .Padding({4})
                      .Radius({5})
                      .Label(label)
                      .Tooltip(label)
                      .Disabled(disabled)
                      .FocusRing(true);
  if (!tabStop) {
    // Clears just the focusable bit and leaves the node's other flags as they are.
    if (ui::node* n = b.resolve()) n->flags &= ~ui::flagFocusable;
    b.Role(ui::RoleButton);  // a button still, though it takes no focus
  }
  bool hot = b.Hovered() || b.FocusVisible();
  ui::Color text = hot ? theme.Text : theme.TextMuted;
  b.TextColor(text);
  if (hot) b.Background(theme.SurfacePressed);
  b.Children([&] { ui::Icon(ctx, svg).Size(16, 16).TextColor(text); });
  return b;
}

// Gives wheel scrolling a spring animation. A caller that passes no state gets one stored on the
// element itself, so the scroll position lasts between builds.
void smoothChatScroll(const ui::Context&, const ui::Element& e, ui::ScrollState* state) {
  if (state == nullptr) state = ui::Local(e, "scroll-state", [] { return ui::ScrollState{}; });
  if (state == nullptr) return;
  // Static because the state is handed its address, which must stay valid; all chats share this
  // one setting.
  static const ui::Animation wheel = [] {
    ui::Animation a;
    a.Spring.Duration = 280ms;
    a.Spring.Precision = 0.05;
    return a;
  }();
  state->AnimateWheel(&wheel);
  e.TrackScroll(state);
}

// Announces a text when it differs from the last one remembered on the element, so repeated calls
// stay silent. An empty text is remembered but not spoken: "Saved", "", "Saved" is announced
// twice.
void announceNew(const ui::Context& ctx, const ui::Element& e, const std::string& text) {
  std::string* told = ui::Local(e, "announced", [] { return std::string(); });
  if (told == nullptr || *told == text) return;
  *told = text;
  if (!text.empty()) ui::Announce(ctx, text);
}

// Returns one key per value, in the same order and without duplicates. The first occurrence keeps
// its value; repeats get a numbered suffix. For a, a, a#2 the second a finds a#2 taken and becomes
// a#3, giving a, a#3, a#2.
std::vector<std::string> distinctKeys(const std::vector<std::string>& values) {
  // Every value is taken from the start: a repeat's key must not be the value of an element
  // further down, which keeps its own.
  std::unordered_set<std::string> taken(values.begin(), values.end());
  std::unordered_map<std::string, size_t> seen;
  std::vector<std::string> keys;
  keys.reserve(values.size());
  for (const std::string& v : values) {
    // Counts from 1, so the first suffix tried for a repeat is #2.
    size_t n = ++seen[v];
    if (n == 1) {
      keys.push_back(v);
      continue;
    }
    std::string key;
    do {
      // The insert both tests the candidate and reserves it, so later repeats cannot produce the
      // same key.
      key = v + "#" + std::to_string(n++);
    } while (!taken.insert(key).second);
    keys.push_back(std::move(key));
  }
  return keys;
}

ui::Element muted(const ui::Context& ctx, const ui::Theme& theme, const std::string& text, float size) {
  return ui::Text(ctx, text).FontSize(size).TextColor(theme.TextMuted);
}

}  // namespace murlo::components
