// Tooltips: the choice of the one tip of a window, dismissal, and the stock text bubble.
#include "kivo/ui/tooltip.h"

#include <algorithm>
#include <chrono>

#include "kivo/ui/layout.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/widgets.h"

namespace kivo::ui {

namespace {

// Picks at most one tip per window and builds its bubble in the overlay. Each tipped element goes
// through tooltipBase, which records dismissals and then asks showTooltip for the winner. The
// first such call in a pass makes the choice from the hover list, the keyboard focus and the
// clock, and later calls in that pass get the stored answer. Only the element whose id matches
// builds a box.
constexpr Duration kDelay = std::chrono::milliseconds(600);
constexpr Duration kWarm = std::chrono::milliseconds(400);

bool disabled(const state* st) { return (st->flags & flagDisabled) != 0; }

}  // namespace

uint64_t showTooltip(context& c) {
  engine& e = *c.rt;
  tooltips& t = e.tips;
  if (t.frame == e.frame && t.pass == e.pass) return t.shown;
  t.frame = e.frame;
  t.pass = e.pass;
  Time now = c.now;
  // Moves forward as long as a tip is up, so it ends as the time the last tip was seen.
  if (t.shown != 0) t.lastShown = now;

  uint64_t hover = 0;
  for (uint64_t id : e.hover) {
    state* st = e.stateOf(id);
    if (st != nullptr && st->tip && !disabled(st)) {
      hover = id;
      break;
    }
  }
  if (hover != t.hover) {
    t.hover = hover;
    t.hoverSince = now;
  }
  uint64_t focus = 0;
  e.focusRead = true;
  if (e.focusVisible && e.windowFocused && e.focused != 0) {
    state* st = e.stateOf(e.focused);
    if (st != nullptr && st->tip && !disabled(st)) focus = e.focused;
  }
  if (focus != t.focus) {
    t.focus = focus;
    t.focusSince = now;
  }
  // A dismissal holds while its element is still the hover or focus candidate and lapses once it
  // is neither.
  if (t.dismissed != t.hover && t.dismissed != t.focus) t.dismissed = 0;
  if (e.pressed != nullptr && t.hover != 0) t.dismissed = t.hover;

  t.shown = 0;
  t.byFocus = false;
  bool hoverLive = t.hover != 0 && t.hover != t.dismissed;
  // The more recent candidate wins, with a tie going to the focus. A newer hover displaces the
  // focus tip even while it still waits for its delay.
  if (t.focus != 0 && t.focus != t.dismissed && (!hoverLive || t.focusSince >= t.hoverSince)) {
    t.shown = t.focus;
    t.byFocus = true;
  } else if (hoverLive) {
    bool rested = now - t.hoverSince >= kDelay;
    // A hover that began within 400 ms of the last visible tip skips the 600 ms delay. A zero
    // lastShown means no tip has been up yet.
    bool warm = t.lastShown != Time{} && t.hoverSince - t.lastShown <= kWarm;
    if (rested || warm)
      t.shown = t.hover;
    else
      e.scheduleAt(t.hoverSince + kDelay);
  }
  return t.shown;
}

std::pair<node*, bool> tooltipBase(context& c, node* n, const std::function<void(node*)>& content) {
  engine& e = *c.rt;
  n->flags |= flagTracksHover;
  n->tip = true;
  if (n->st != nullptr && n->st->clicks > 0) {
    e.tips.dismissed = n->id;
  } else {
    uint64_t target = n->popover != nullptr ? n->popover->id : 0;
    // A press also dismisses the tip when it lands inside the element or its popover. The walk
    // climbs by anchor where one is set, else by parent, and the step limit ends it even if the
    // links form a loop.
    for (uint64_t down : e.downs) {
      uint64_t id = down;
      for (int i = 0; i < 1000 && id != 0; i++) {
        if (id == n->id || (target != 0 && id == target)) {
          e.tips.dismissed = n->id;
          break;
        }
        state* st = e.stateOf(id);
        if (st == nullptr) break;
        id = st->anchor != 0 ? st->anchor : st->parent;
      }
    }
  }
  if (c.inert) return {nullptr, false};
  const uint64_t shown = showTooltip(c);
  // While the pointer or focus rests on this element, whether its tip shows follows the clock,
  // which a memoised subtree holding it could not notice.
  if (e.tips.hover == n->id || e.tips.focus == n->id) e.unmemoable++;
  // The second test is needed because the choice may have been stored earlier in this pass, before
  // this element's dismissal was recorded.
  if (shown != n->id || e.tips.dismissed == n->id) return {nullptr, false};
  node* box = nullptr;
  coreOverlay(c, [&] {
    box = c.newElement(kindBox);
    box->flags |= flagOutOfFlow | flagPassThrough;
    box->role = RoleTooltip;
    if (content) content(box);
    // Applies only when content has not attached the box itself.
    if (box->attach == 0) box->AttachTo(n, AnchorTop, AnchorBottom);
    if (box->OverlayShortcut(0, KeyEscape)) e.tips.dismissed = n->id;
  });
  return {box, e.tips.byFocus};
}

node* node::Tooltip(const std::string& text) {
  // Set before any early return and whether or not the tip shows, so a disabled element still has
  // its description. An existing description is kept.
  if (description.empty()) description = text;
  if (text.empty() || c == nullptr) return this;
  const Theme& th = c->theme;
  float s = th.Space(1);
  const std::pair<Color, Color> colors = th.inverse();
  const Color bg = colors.first, fg = colors.second;
  node* self = this;
  tooltipBase(*c, this, [&](node* box) {
    box->maxW = length{80 * s, lengthPx};
    box->Padding({1.25f * s, 2 * s});
    box->radius = {1.25f * s, 1.25f * s, 1.25f * s, 1.25f * s};
    box->bg = bg;
    box->ts.color = fg;
    box->ts.size = th.FontSize - 1;
    box->ts.set |= textSetColor | textSetSize;
    box->shadows.push_back(BoxShadow{0, 2, 8, 0, Color{0, 0, 0, 51}, false});
    c->children(box, [&] {
      node* t = c->newElement(kindText);
      t->text = text;
    });
    box->AttachTo(self, AnchorTop, AnchorBottom);
    box->Margin({0, 0, 1.5f * s, 0});
  });
  return this;
}

Element Element::Tooltip(const std::string& text) const {
  node* n = resolve();
  if (n == nullptr) return Element();
  n->Tooltip(text);
  return handleOf(n);
}

Element TooltipBase(const Context& ctx, const Element& e, const std::function<void(Element)>& content) {
  return constructWith(ctx, [&](context& c) -> node* {
    // A handle whose owner is not the current arena counts as no element, and no tip is built.
    node* n = e.owner() == c.rt->arena ? e.peek() : nullptr;
    if (n == nullptr) return nullptr;
    return tooltipBase(c, n, [&](node* box) {
             if (content) c.children(box, [&] { content(handleOf(box)); });
           }).first;
  });
}

}  // namespace kivo::ui
