// Toasts: expiry, the shared pause, the viewport in the overlay layer and the stock rows.
#include "kivo/ui/toast.h"

#include <algorithm>
#include <chrono>

#include "kivo/ui/runtime.h"
#include "kivo/ui/widgets.h"

namespace kivo::ui {

// Keeps a window's live toasts in one engine vector, oldest first, and turns them into rows in the
// overlay. ShowToast appends to the vector, while closeToast and the expiry step of toastViewport
// take entries out, and OnClose callbacks run only after the vector is up to date. On a build pass
// toastViewport prunes, copies the newest three, settles the shared pause and then calls the
// builder, which makes rows through coreToastBase and ActionButton. The order matters because
// ages, fades and wake-up timers all depend on whether the pause is on.
node* coreButtonBase(context& b);

namespace {

constexpr Duration kDefaultLife = std::chrono::seconds(4);
constexpr Duration kFade = std::chrono::milliseconds(200);

float fraction(Duration a, Duration b) {
  return static_cast<float>(std::chrono::duration<double>(a).count() / std::chrono::duration<double>(b).count());
}

// Works on toasts already moved out of the engine's vector, so a callback may show or close toasts
// without disturbing this loop.
void runCloses(std::vector<toast>& removed) {
  for (toast& t : removed)
    if (t.t.OnClose) t.t.OnClose();
}

}  // namespace

Duration life(const Toast& t) {
  // Zero is the result for "never expires", so callers test for a life above zero before comparing
  // ages.
  if (t.Timeout < Duration{0}) return Duration{0};
  if (t.Timeout == Duration{0}) return kDefaultLife;
  return t.Timeout;
}

// While paused, the age is frozen at spent. Otherwise the current stretch since at is added, so
// spent 1 s and a stretch of 2.9 s give 3.9 s.
Duration engine::toastAge(const toast& t) const {
  if (toastsPaused) return t.spent;
  return t.spent + (c.now - t.at);
}

int engine::toastIndex(const std::string& id) const {
  for (size_t i = 0; i < toasts.size(); i++)
    if (toasts[i].t.ID == id) return static_cast<int>(i);
  return -1;
}

void engine::pauseToasts(bool paused, Time at) {
  // A repeated call must change nothing: pausing twice would add the paused time to spent, and
  // resuming twice would drop running time.
  if (toastsPaused == paused) return;
  // Pausing banks the stretch in spent, and resuming starts a new one. A toast begun at 0 s,
  // paused at 1 s and resumed at 11 s has an age of 2 s at 12 s.
  for (toast& t : toasts) {
    if (paused)
      t.spent += at - t.at;
    else
      t.at = at;
  }
  toastsPaused = paused;
}

void ShowToast(const Context& c, Toast t) {
  engine* e = c.live();
  if (e == nullptr) return;
  // Rows are keyed by the toast with their ID, so IDs stay unique: a toast replaces the live
  // one with its ID, which counts as closed.
  std::vector<toast> replaced;
  int i = e->toastIndex(t.ID);
  if (i >= 0) {
    replaced.push_back(std::move(e->toasts[static_cast<size_t>(i)]));
    e->toasts.erase(e->toasts.begin() + i);
  }
  toast live;
  live.t = std::move(t);
  live.key = ++e->nextToast;
  // Inside a frame the start is the frame's own time, so the age is exactly zero when the toast is
  // built in that frame.
  live.at = e->inFrame ? e->c.now : e->now();
  e->toasts.push_back(std::move(live));
  if (e->inFrame)
    e->consumed = true;
  else
    e->requestFrame();
  // Runs last, when the replacement is already live and the old entry is gone.
  runCloses(replaced);
}

void closeToast(engine& e, const std::string& id) {
  std::vector<toast> removed;
  // The partition is stable, so the survivors keep their age order, which decides which three are
  // visible. An empty ID keeps nothing.
  auto keep = std::stable_partition(e.toasts.begin(), e.toasts.end(),
                                    [&](const toast& t) { return !id.empty() && t.t.ID != id; });
  std::move(keep, e.toasts.end(), std::back_inserter(removed));
  e.toasts.erase(keep, e.toasts.end());
  e.consumed = true;
  e.requestFrame();
  runCloses(removed);
}

void CloseToast(const Context& c, const std::string& id) {
  if (engine* e = c.live()) closeToast(*e, id);
}

node* toastViewport(context& c, bool always, const std::function<void(node*, const std::vector<Toast>&)>& builder) {
  engine& e = *c.rt;
  // The first call in a pass wins. As buildToasts runs after the view, a view that builds its own
  // viewport suppresses the stock one.
  if (e.toastFrame == e.frame && e.toastPass == e.pass) return nullptr;
  e.toastFrame = e.frame;
  e.toastPass = e.pass;

  std::vector<toast> expired;
  auto keep = std::stable_partition(e.toasts.begin(), e.toasts.end(), [&](const toast& t) {
    // Reaching the life exactly counts as expired: a 4 s toast goes at an age of 4 s.
    Duration l = life(t.t);
    return !(l > Duration{0} && e.toastAge(t) >= l);
  });
  std::move(keep, e.toasts.end(), std::back_inserter(expired));
  e.toasts.erase(keep, e.toasts.end());
  runCloses(expired);

  if (e.toasts.empty()) {
    e.toastsPaused = false;
    if (!always) return nullptr;
  }
  // The builder gets copies, so closing a toast while rows are being built cannot invalidate the
  // list it walks or the ID it holds.
  e.toastList.clear();
  // With five live toasts, from is 2 and indices 2 to 4 are shown.
  size_t from = e.toasts.size() > 3 ? e.toasts.size() - 3 : 0;
  for (size_t i = from; i < e.toasts.size(); i++) e.toastList.push_back(e.toasts[i].t);

  node* vp = nullptr;
  coreOverlay(c, [&] {
    // A fixed key gives the viewport the same id in each pass, which the hover and focus lookups
    // below rely on.
    c.nextKey = anyKey("kivo.toasts");
    c.keySet = true;
    vp = c.newElement(kindBox);
    vp->flags |= flagOutOfFlow | flagPassThrough;
    for (auto& l : vp->inset) l = length{0, lengthPx};
    vp->logical &= static_cast<uint8_t>(~0xC0);
    vp->justify = AlignEnd;

    bool hovered = std::find(e.hover.begin(), e.hover.end(), vp->id) != e.hover.end();
    bool focusInside = false;
    for (uint64_t id : e.focusChainIDs())
      if (id == vp->id) focusInside = true;
    e.focusRead = true;
    bool paused = hovered || focusInside || !e.windowFocused;
    // Must come before the builder, which reads toastsPaused and the ages to choose opacities and
    // timers.
    e.pauseToasts(paused, c.now);

    if (builder) c.children(vp, [&] { builder(vp, e.toastList); });
  });

  if (!e.toastsPaused) {
    Duration soonest{0};
    bool any = false;
    // Goes over all live toasts, not just the visible ones, so a hidden toast also wakes the
    // window when it is due. No timer is set while paused, since no age advances then.
    for (const toast& t : e.toasts) {
      Duration l = life(t.t);
      if (l <= Duration{0}) continue;
      Duration rem = l - e.toastAge(t);
      if (!any || rem < soonest) soonest = rem;
      any = true;
    }
    if (any && soonest > Duration{0}) c.After(soonest);
  }
  return vp;
}

toastParts coreToastBase(context& c, const Toast& t) {
  engine& e = *c.rt;
  toastParts p;
  p.c = &c;
  p.ID = t.ID;
  int i = e.toastIndex(t.ID);
  if (i >= 0) {
    const toast& live = e.toasts[static_cast<size_t>(i)];
    // The key is the live toast's number, not its ID, so a replacement with the same ID gets a
    // fresh row instead of inheriting the old one.
    c.nextKey = anyKey(live.key);
    p.age = e.toastAge(live);
    Duration l = life(live.t);
    // Zero remaining on a live toast means it never expires.
    p.remaining = l > Duration{0} ? l - p.age : Duration{0};
  } else {
    c.nextKey = anyKey(t.ID);
  }
  c.keySet = true;
  node* row = c.newElement(kindBox);
  row->role = RoleStatus;
  row->flags |= flagTracksHover;
  if (row->Shortcut(0, KeyEscape)) closeToast(e, t.ID);
  p.row = row;
  return p;
}

node* toastParts::ActionButton(const std::string& label, const Color& toastText) const {
  engine& e = *c->rt;
  node* b = nullptr;
  c->children(row, [&] { b = coreButtonBase(*c); });
  if (b->Clicked()) {
    int i = e.toastIndex(ID);
    if (i >= 0) {
      // Copied out of the vector first, because the callback may itself show or close toasts and
      // so move or destroy the entry.
      std::function<void()> fn = e.toasts[static_cast<size_t>(i)].t.OnAction;
      if (fn) fn();
    }
    closeToast(e, ID);
  }
  const Theme& th = c->theme;
  float s = th.Space(1);
  b->Padding({s, 2.5f * s});
  b->radius = {th.Radius, th.Radius, th.Radius, th.Radius};
  b->ts.color = th.Accent.Mix(toastText, 0.35f);
  b->ts.weight = 600;
  b->ts.set |= textSetColor | textSetWeight;
  c->children(b, [&] {
    node* t = c->newElement(kindText);
    t->text = label;
  });
  Color hover = toastText.Alpha(0.12f);
  Color rest = b->bg;
  // Colours are captured by value, as the function is stored on the node and outlives this call. A
  // node without an engine falls back to the resting colour.
  b->rareMut().styleFn = [hover, rest](node* n) {
    engine* rt = n->rt();
    if (rt != nullptr && std::find(rt->hover.begin(), rt->hover.end(), n->id) != rt->hover.end()) n->bg = hover;
    else n->bg = rest;
  };
  return b;
}

void buildToasts(engine& e, context& c) {
  const Theme& th = c.theme;
  const std::pair<Color, Color> colors = th.inverse();
  const Color bg = colors.first, fg = colors.second;
  float s = th.Space(1);
  toastViewport(c, false, [&](node* vp, const std::vector<Toast>& list) {
    vp->inset[2] = length{6 * s, lengthPx};
    vp->align = AlignCenter;
    vp->gapX = vp->gapY = 2 * s;
    for (const Toast& t : list) {
      toastParts p = coreToastBase(c, t);
      node* row = p.row;
      row->row = true;
      row->align = AlignCenter;
      row->gapX = row->gapY = 4 * s;
      row->Padding({2.5f * s, 4 * s});
      row->radius = {2 * s, 2 * s, 2 * s, 2 * s};
      // Leaves six spacing units free on either side: with 4-pixel units, a 400-pixel window caps
      // a row at 352.
      row->maxW = length{c.w - 12 * s, lengthPx};
      row->bg = bg;
      row->ts.color = fg;
      row->ts.set |= textSetColor;
      row->shadows.push_back(BoxShadow{0, 6, 20, 0, Color{0, 0, 0, 64}, false});
      float opacity = 1;
      if (!e.toastsPaused) {
        // Opacity follows the age over the first 200 ms and the remaining time over the last 200
        // ms, so 100 ms from either end gives 0.5. In between, one timer wakes the window when the
        // fade-out starts: with 3.8 s remaining, after 3.6 s. A toast that never expires has zero
        // remaining and takes none of the later branches. While paused the row is fully opaque.
        if (p.age < kFade) {
          opacity = fraction(p.age, kFade);
          e.animating = true;
        } else if (p.remaining > Duration{0} && p.remaining < kFade) {
          opacity = fraction(p.remaining, kFade);
          e.animating = true;
        } else if (p.remaining >= kFade) {
          c.After(p.remaining - kFade);
        }
      }
      row->opacity = std::clamp(opacity, 0.0f, 1.0f);
      row->opacitySet = true;
      c.children(row, [&] {
        if (!t.Description.empty()) {
          node* col = c.newElement(kindBox);
          col->shrink = 1;
          col->gapX = col->gapY = 0.5f * s;
          c.children(col, [&] {
            node* title = c.newElement(kindText);
            title->text = t.Title;
            title->ts.weight = 600;
            title->ts.set |= textSetWeight;
            node* desc = c.newElement(kindText);
            desc->text = t.Description;
            desc->ts.color = fg.Alpha(0.75f);
            desc->ts.set |= textSetColor;
          });
        } else {
          node* title = c.newElement(kindText);
          title->text = t.Title;
        }
      });
      // Added after the text so that the button ends the row.
      if (!t.Action.empty()) p.ActionButton(t.Action, fg);
    }
  });
}

}  // namespace kivo::ui
