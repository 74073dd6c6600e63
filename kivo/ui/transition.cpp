// Element transitions: the record operations, colour blends and the layout-time state
// machine of enters, moves, exits and shared-element flights.
#include "kivo/ui/transition.h"

#include <cmath>
#include <numbers>

#include "kivo/ui/layout.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

uint8_t ElementTransition::properties() const {
  uint8_t p = (Position ? 1 : 0) | (Size ? 2 : 0) | (Colors ? 4 : 0);
  return p == 0 ? 7 : p;
}

Transform tbox::turn() const {
  float sc = v[5], rot = v[6];
  if (sc == 1 && rot == 0) return Transform{};
  return Scaling(sc, sc).Then(Rotation(rot));
}

// An explicit duration wins, then the spring's own, then 500 ms for a spring with neither
// stiffness nor damping. Otherwise the length is one undamped period: a mass of 1 and a stiffness
// of 100 give 2π * 0.1 s, about 628 ms.
Duration transition::duration() const {
  using std::chrono::milliseconds;
  if (t.Animation) {
    const Animation& a = *t.Animation;
    if (a.Duration.count() > 0) return a.Duration;
    if (a.Spring.Duration.count() > 0) return a.Spring.Duration;
    if (a.Spring.Stiffness == 0 && a.Spring.Damping == 0) return milliseconds(500);
    auto [m, k, d, eps] = a.Spring.physics();
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(2 * std::numbers::pi * std::sqrt(m / k)));
  }
  return t.Duration.count() > 0 ? t.Duration : Duration(milliseconds(200));
}

Animation transition::animation() const {
  if (t.Animation) return *t.Animation;
  Animation a;
  a.Duration = duration();
  a.Ease = t.Ease ? t.Ease : Easing(EaseOut);
  return a;
}

// Starts the channels whose bit is in mask towards box and leaves the rest alone. Mask 15 covers
// all seven channels, since scale and rotation share bit 8.
void transition::head(uint8_t mask, Time now, const tbox& box) {
  Animation a = animation();
  for (size_t i = 0; i < 7; i++)
    if ((kChannelBits[i] & mask) != 0) headFor(ch[i], a, now, box[i]);
  moving |= mask;
}

// Keeps a running motion aimed right when layout moves the goal of a property that was not
// declared, as during an enter. It reads the old target, so it must run before target is
// overwritten. A position shifts by the difference; a size scales by the ratio, so a goal going
// from 100 to 150 passes 1.5. An old size of 0 has no ratio and shifts instead.
void transition::follow(uint8_t props, const tbox& nb) {
  for (size_t i = 0; i < 4; i++) {
    if ((kChannelBits[i] & props) != 0 || !ch[i].moving) continue;
    float old = target[i];
    if (nb[i] == old) continue;
    bool size = i >= 2;
    if (size && old > 0)
      ch[i].scale(static_cast<double>(nb[i]) / old);
    else
      ch[i].shift(static_cast<double>(nb[i]) - old);
  }
}

// Advances the moving channels and holds the others at box. Once all have settled it returns box
// itself, so no rounding from the channels remains, and clears collapse so that later size changes
// lay out again.
tbox transition::sample(Time now, const tbox& box) {
  uint8_t still = 0;
  tbox out;
  for (size_t i = 0; i < 7; i++) {
    if ((kChannelBits[i] & moving) != 0) {
      ch[i].advance(now);
      if (ch[i].moving || ch[i].pending) still |= kChannelBits[i];
    } else {
      ch[i].rest(box[i], now);
    }
    out[i] = static_cast<float>(ch[i].value);
  }
  // A bit shared by several channels stays until the last of them settles: x may finish while y
  // keeps bit 1 alive.
  moving &= still;
  if (moving == 0) {
    collapse = 0;
    return box;
  }
  return out;
}

void transition::rest(const tbox& box, Time now) {
  for (size_t i = 0; i < 7; i++) ch[i] = channel::restingAt(box[i], now);
  moving = 0;
  collapse = 0;
}

// Weights each end by its alpha, then divides by the mixed alpha. Halfway from transparent black
// to opaque red, al is 0.5 and red is 127.5 / 0.5 = 255, so the result is pure red at alpha 128,
// not a dark red.
Color mixPremultiplied(float t, const Color& a, const Color& b) {
  float aa = a.A / 255.0f, ab = b.A / 255.0f;
  float al = aa + (ab - aa) * t;
  // Also keeps the divisions below from dividing by zero.
  if (al <= 0) return Color{};
  uint8_t A = al >= 1 ? 255 : static_cast<uint8_t>(al * 255 + 0.5f);
  if (a.wide.none() && b.wide.none()) {
    auto ch = [&](uint8_t x, uint8_t y) {
      float v = (x * aa + (y * ab - x * aa) * t) / al + 0.5f;
      return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    };
    return Color(ch(a.R, b.R), ch(a.G, b.G), ch(a.B, b.B), A);
  }
  // The weight is b's share of the mixed alpha, the same mix as above written as one factor. The
  // alpha is then replaced by the one computed here.
  Color c = mixWide(t * ab / al, a, b);
  c.A = A;
  return c;
}

// Replaces the node's declared colours with the blended ones, at most once a frame for each
// record. A change of declared colours starts a new blend from what was last shown, so an
// interrupted blend does not jump.
void engine::animateColors(node* n, transition& r) {
  if ((r.t.properties() & 4) == 0 || r.colorFrame == frame) return;
  Time now = c.now;
  std::array<Color, 2> declared{n->bg, n->borderC};
  // With no colours from the previous frame there is nothing to blend from, so the declared ones
  // show at once.
  if (!r.colorSet || r.colorFrame + 1 != frame || (declared != r.colorTarget && instant())) {
    r.colorMoving = false;
  } else if (declared != r.colorTarget) {
    r.colorFrom = r.colorShown;
    r.colorMoving = true;
    // One channel runs from 0 to 1 and drives both colours.
    r.colorK = channel::restingAt(0, now);
    headFor(r.colorK, r.animation(), now, 1);
  }
  r.colorTarget = r.colorShown = declared;
  r.colorSet = true;
  r.colorFrame = frame;
  if (r.colorMoving) {
    r.colorK.advance(now);
    if (r.colorK.moving || r.colorK.pending) {
      auto t = static_cast<float>(std::clamp(r.colorK.value, 0.0, 1.0));
      for (size_t i = 0; i < 2; i++) r.colorShown[i] = mixPremultiplied(t, r.colorFrom[i], declared[i]);
      animating = true;
    } else {
      r.colorMoving = false;
    }
  }
  // Saved so that another element taking over the match key can start from these colours.
  if (!r.t.Match.empty()) {
    auto it = matched.find(r.t.Match);
    if (it != matched.end() && it->second.id == n->id) it->second.colors = r.colorShown;
  }
  n->bg = r.colorShown[0];
  n->borderC = r.colorShown[1];
}

}  // namespace kivo::ui

// ---- The layout-time state machine ----

namespace kivo::ui {
namespace {

// A horizontal flex row that is neither a list nor a grid collapses widths; anything else
// collapses heights.
uint8_t collapseAxis(const node* parent) {
  return parent != nullptr && parent->row && !parent->hostsList && !parent->grid ? 1 : 2;
}

// The far end of an enter or exit motion from box b.
tbox farBox(tbox b, const Motion& m, bool reduce, uint8_t collapse) {
  b[4] = std::clamp(m.Opacity, 0.0f, 1.0f);
  // Reduced motion keeps the fade and drops movement, scale, rotation and collapse.
  if (reduce) return b;
  b[0] += m.X;
  b[1] += m.Y;
  b[5] = m.Scale != 0 ? m.Scale : 1;
  b[6] = m.Rotate;
  if (collapse == 1) b[2] = 0;
  if (collapse == 2) b[3] = 0;
  return b;
}

void shiftSubtree(node* n, float dx, float dy) {
  n->x += dx;
  n->y += dy;
  for (node* c = n->first; c != nullptr; c = c->next) shiftSubtree(c, dx, dy);
}

void linkLast(node* parent, node* child) {
  child->parent = parent;
  child->next = nullptr;
  child->depth = parent->depth + 1;
  if (parent->last != nullptr)
    parent->last->next = child;
  else
    parent->first = child;
  parent->last = child;
  parent->nchild++;
}

// A copy of e and its subtree that outlives it: inert, without state, links or layout.
node* ghostOf(const node* e, std::vector<std::unique_ptr<node>>& owned) {
  // The copy starts with e's pointers, so links and state are cleared before anything follows
  // them. owned keeps each copy alive; growing the vector moves the owning pointers, not the
  // nodes, so raw stays valid.
  auto g = std::make_unique<node>(*e);
  g->parent = g->first = g->last = g->next = nullptr;
  g->nchild = 0;
  g->st = nullptr;
  g->ghosts = false;
  g->poseSet = false;
  g->tl.reset();
  g->memo = nullptr;  // laid out as the plain copy it is: no kept layout, places or ops
  g->flags |= flagGhost;
  node* raw = g.get();
  owned.push_back(std::move(g));
  for (const node* c = e->first; c != nullptr; c = c->next)
    if (c->leaving == 0) linkLast(raw, ghostOf(c, owned));
  return raw;
}

}  // namespace

void node::Transition(const ElementTransition& t) {
  if (c != nullptr) c->transitions.push_back(transitionUse{this, t, nullptr});
}

// Moves the element and its contents to a shown box. At an unchanged size a shift of the subtree
// is enough; otherwise the contents are laid out at the new size, and the new origin is stored
// before place runs.
void node::showAt(float sx, float sy, float sw, float sh) {
  engine* e = rt();
  // Must come first, while w and h still hold the old size to compare with.
  memoMovedAfterPlace(this, sw != w || sh != h);
  if (sw == w && sh == h) {
    shiftSubtree(this, sx - x, sy - y);
    return;
  }
  if (e != nullptr && e->relayout) {
    e->relayout(this, sw, sh);
  } else {
    w = sw;
    h = sh;
  }
  x = sx;
  y = sy;
  if (e != nullptr && e->place) e->place(this);
}

// Refills the shared byID map, so an earlier result is overwritten. If two nodes share an id, the
// later in the walk wins.
std::unordered_map<uint64_t, node*>& engine::elementsByID(node* root) {
  byID.clear();
  std::function<void(node*)> walk = [&](node* n) {
    byID[n->id] = n;
    for (node* ch = n->first; ch != nullptr; ch = ch->next) walk(ch);
  };
  if (root != nullptr) walk(root);
  return byID;
}

// The state's pointer is cleared before the record is destroyed, or it would dangle. A pointer to
// some other record is left alone.
void engine::dropTransition(uint64_t id) {
  auto it = trans.find(id);
  if (it == trans.end()) return;
  if (auto s = states.find(id); s != states.end() && s->second->trec == it->second.get()) s->second->trec = nullptr;
  trans.erase(it);
}

void engine::apply(node* e, const tbox& shown) {
  if (shown[2] != e->w || shown[3] != e->h) {
    float w = std::max(shown[2], 0.0f), h = std::max(shown[3], 0.0f);
    transition* r = e->st != nullptr ? e->st->trec : nullptr;
    // While collapsing, the contents keep their full layout and are clipped to the shrinking box
    // instead of being laid out again.
    if (r != nullptr && r->collapse != 0) {
      e->w = w;
      e->h = h;
      e->flags |= flagClipX | flagClipY;
    } else if (relayout) {
      relayout(e, w, h);
    } else {
      e->w = w;
      e->h = h;
    }
  }
  e->x = shown[0];
  e->y = shown[1];
  if (shown[4] < 1) {
    e->opacity = (e->opacitySet ? e->opacity : 1) * std::max(shown[4], 0.0f);
    e->opacitySet = true;
  }
  Transform turn = shown.turn();
  if (turn.set()) e->transform = e->transform.Then(turn);
}

// Works in two passes: the first ties each declared transition to its record and notes the
// laid-out box, the second animates from those notes. Noting all boxes first matters because
// showing a parent at an animated size may lay out its children again, which would spoil their
// goals. A new window size or instant mode jumps straight to the end.
void engine::animateLayout(node* root, float width, float height) {
  bool jump = width != laidW || height != laidH || instant();
  laidW = width;
  laidH = height;
  exitsBuilt = false;
  if (c.transitions.empty() && trans.empty()) return;
  bool reduce = reduceMotion;
  Time now = c.now;
  std::vector<transitionUse*> uses;
  for (auto& u : c.transitions) uses.push_back(&u);
  // Parents come before children, and the order of declaration holds among equals.
  std::stable_sort(uses.begin(), uses.end(), [](auto* a, auto* b) { return a->e->depth < b->e->depth; });

  std::vector<transitionUse*> kept;
  for (transitionUse* u : uses) {
    node* e = u->e;
    if (e->parent == nullptr) continue;
    auto& slot = trans[e->id];
    if (!slot) slot = std::make_unique<transition>();
    transition& r = *slot;
    // A second use of the same id in this frame: the same element takes the later options, another
    // element is ignored.
    if (r.built == frame) {
      if (r.elem == e) r.t = u->t;
      continue;
    }
    // Fresh unless laid out in the frame just before: with laid at 7, frame 8 continues and frame
    // 9 starts over.
    r.fresh = frame != r.laid + 1;
    r.t = u->t;
    r.elem = e;
    r.parent = e->parent->id;
    r.built = frame;
    r.next = tbox::of(e->x, e->y, e->w, e->h);
    // The element came back while its ghost was leaving. The ghost goes, and the channels head
    // home from wherever the exit had brought them.
    if (r.ghost != nullptr) {
      r.ghost = nullptr;
      r.ghostKids.clear();
      r.fresh = false;
      r.collapse = 0;
      r.head(15, now, r.next);
    }
    if (e->st != nullptr) e->st->trec = &r;
    if (r.t.Exit) exitsBuilt = true;
    u->r = &r;
    kept.push_back(u);
  }

  for (transitionUse* u : kept) {
    transition& r = *u->r;
    node* e = u->e;
    tbox nb = r.next;
    if (r.fresh) {
      r.rest(nb, now);
      const Motion* m = r.t.Enter.get();
      // When a whole subtree appears at once, just its top element plays the enter; one whose
      // parent was also born this frame stays still.
      bool outermost = e->st != nullptr && e->st->born == frame &&
                       !(e->parent->st != nullptr && e->parent->st->born == frame);
      if (m != nullptr && !jump && (!reduce || m->fades()) && outermost) {
        uint8_t collapse = reduce || !m->Collapse ? 0 : collapseAxis(e->parent);
        // The channels are placed at the far end first, then sent to the laid-out box.
        r.rest(farBox(nb, *m, reduce, collapse), now);
        r.collapse = collapse;
        r.head(15, now, nb);
      }
    } else if (jump || (reduce && (r.moving & ~4) != 0)) {
      r.rest(nb, now);
    } else {
      uint8_t props = r.t.properties();
      uint8_t v = 0;
      // A declared property starts a new motion only when its goal changed; restarting on every
      // frame would keep it from settling.
      if ((props & 1) != 0 && (nb[0] != r.target[0] || nb[1] != r.target[1])) v |= 1;
      if ((props & 2) != 0 && (nb[2] != r.target[2] || nb[3] != r.target[3])) v |= 2;
      if (reduce) v = 0;
      r.follow(props, nb);
      if (v != 0) r.head(v, now, nb);
    }
    r.target = nb;
    r.laid = frame;
    tbox shown = r.moving != 0 ? r.sample(now, nb) : nb;
    if (r.moving != 0)
      animating = true;
    else
      r.rest(nb, now);
    r.shown = shown;
    apply(e, shown);
  }
  animateExits(root, now, reduce, jump);
}

void engine::animateExits(node* root, Time now, bool reduce, bool jump) {
  (void)jump;
  // The ids are gathered first because dropTransition erases from trans, which would upset a loop
  // over it.
  std::vector<uint64_t> ids;
  for (const auto& [id, r] : trans)
    if (r->built != frame) ids.push_back(id);
  bool mapped = false;
  for (uint64_t id : ids) {
    transition& r = *trans[id];
    if (r.ghost == nullptr) {
      const Motion* m = r.t.Exit.get();
      // An exit can start just for an element laid out in the previous frame, with a motion that
      // reduced mode permits. Otherwise its record is dropped at once.
      if (m == nullptr || (reduce && !m->fades()) || instant() || r.laid + 1 != frame || r.elem == nullptr) {
        dropTransition(id);
        continue;
      }
    }
    // Built once, on first need, before this loop links any ghost into the tree.
    if (!mapped) {
      elementsByID(root);
      mapped = true;
    }
    auto pit = byID.find(r.parent);
    node* parent = pit != byID.end() ? pit->second : nullptr;
    // A parent that is gone or itself leaving cannot host the ghost.
    if (parent == nullptr || parent->leaving != 0) {
      dropTransition(id);
      continue;
    }
    const Motion& m = *r.t.Exit;
    if (r.ghost == nullptr) {
      node* e = r.elem;
      r.ghostKids.clear();
      node* g = ghostOf(e, r.ghostKids);
      // ghostOf puts the whole copy in ghostKids. The top node is moved out into r.ghost and its
      // emptied slot removed, which leaves the descendants there.
      auto gi = std::find_if(r.ghostKids.begin(), r.ghostKids.end(), [g](auto& p) { return p.get() == g; });
      r.ghost = std::move(*gi);
      r.ghostKids.erase(gi);
      // 2 marks an element that was already out of flow, 1 one that took up space.
      r.ghost->leaving = (e->flags & flagOutOfFlow) != 0 ? 2 : 1;
      r.ghost->flags |= flagOutOfFlow;
      r.elem = nullptr;
      // Divides the shown alpha back out of the opacity that apply had multiplied: 0.4 shown at
      // 0.5 gives 0.8. The floor of 0.001 avoids dividing by zero.
      r.opacity = e->opacitySet ? e->opacity / std::max(r.shown[4], 0.001f) : 1;
      r.turn = r.ghost->transform;
      r.gone = r.shown;
      r.collapse = reduce || !m.Collapse ? 0 : collapseAxis(parent);
      r.head(15, now, farBox(r.gone, m, reduce, r.collapse));
    }
    tbox f = farBox(r.gone, m, reduce, r.collapse);
    tbox shown = r.sample(now, f);
    if (r.moving == 0) {
      dropTransition(id);
      continue;
    }
    node* g = r.ghost.get();
    // The tree holds a plain pointer; the record still owns the ghost, so dropping the record
    // frees it.
    linkLast(parent, g);
    parent->ghosts = true;
    // Laid out at the size it left with; a smaller shown size then clips the contents without
    // reflowing them.
    if (relayout) relayout(g, r.gone[2], r.gone[3]);
    if (shown[2] != r.gone[2] || shown[3] != r.gone[3]) {
      g->w = std::max(shown[2], 0.0f);
      g->h = std::max(shown[3], 0.0f);
      g->flags |= flagClipX | flagClipY;
    }
    g->x = shown[0];
    g->y = shown[1];
    g->opacity = r.opacity * std::max(shown[4], 0.0f);
    g->opacitySet = true;
    g->transform = r.turn.Then(shown.turn());
    r.shown = shown;
    animating = true;
  }
}

// Flies an element from the box last shown under its match key. It reads the records and boxes
// that animateLayout has just set, so it must run after it in the same frame.
void engine::animateMatches() {
  // A record from the previous frame survives, since it is where a flight starts; older ones go.
  std::erase_if(matched, [&](const auto& e) { return e.second.frame + 1 < frame; });
  Time now = c.now;
  for (auto& u : c.transitions) {
    if (u.t.Match.empty()) continue;
    node* e = u.e;
    auto it = trans.find(e->id);
    if (it == trans.end() || it->second->built != frame || it->second->elem != e) continue;
    transition& r = *it->second;
    Rect placed{e->x, e->y, e->w, e->h};
    auto mit = matched.find(u.t.Match);
    if (reduceMotion || instant()) {
      // A flight needs a fresh element, a different previous holder of the key, and that holder
      // shown in the frame just before.
      r.matching = false;
    } else if (r.fresh && mit != matched.end() && mit->second.id != e->id && mit->second.frame + 1 == frame) {
      const Rect& b = mit->second.box;
      float v[4] = {b.X, b.Y, b.W, b.H};
      for (size_t i = 0; i < 4; i++) r.match[i] = channel::restingAt(v[i], now);
      r.matching = true;
      if (!(mit->second.colors[0].IsZero() && mit->second.colors[1].IsZero())) {
        r.colorSet = true;
        r.colorTarget = r.colorShown = mit->second.colors;
        // Dating the colours to the previous frame makes animateColors blend from them rather than
        // show the declared ones at once.
        r.colorFrame = frame - 1;
      }
    }
    Rect shownBox = placed;
    if (r.matching) {
      Animation a = r.animation();
      float goal[4] = {placed.X, placed.Y, placed.W, placed.H};
      bool moving = false;
      for (size_t i = 0; i < 4; i++) {
        // The goal is given again each frame because layout may have moved it during the flight.
        headFor(r.match[i], a, now, goal[i]);
        r.match[i].advance(now);
        moving = moving || r.match[i].moving || r.match[i].pending;
      }
      if (moving) {
        shownBox = Rect{static_cast<float>(r.match[0].value), static_cast<float>(r.match[1].value),
                        static_cast<float>(r.match[2].value), static_cast<float>(r.match[3].value)};
        e->showAt(shownBox.X, shownBox.Y, std::max(shownBox.W, 0.0f), std::max(shownBox.H, 0.0f));
        animating = true;
      } else {
        r.matching = false;
      }
    }
    matchRec& m = matched[u.t.Match];
    // A new holder must not inherit the old colours; animateColors fills in its own.
    if (m.id != e->id) m.colors = {};
    m.frame = frame;
    m.id = e->id;
    // Stores the box as shown, not as laid out, so a flight cut short hands on its current place.
    m.box = shownBox;
  }
}

}  // namespace kivo::ui
