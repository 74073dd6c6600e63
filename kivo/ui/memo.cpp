// Memoised subtrees: an element whose revision, surroundings and input are unchanged since the
// last frame takes its previous children and their layout instead of running its builder.
//
// Nodes live for one pass, so reuse moves the previous frame's nodes (kept in the spare arena)
// into this pass's arena and rewires their links. Everything a builder can leave outside its
// nodes is either replayed (click and change callbacks, element shortcuts, dividers) or makes
// the subtree unfit for reuse (value inputs, transitions, reveals, handles, timers, lists,
// text fields, popovers, animations): such a subtree is simply built every pass.
#include <algorithm>

#include "kivo/ui/api.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

// What a memoised element remembers of the pass that last built or reused its children.
struct memoRec {
  uint64_t revision = 0;
  uint64_t epoch = 0;             // the pass whose arena holds the nodes
  int64_t root = 0;               // slot of the memoised element in that pass
  int64_t from = 0, to = 0;       // slots of its descendants: contiguous, built by the builder
  uint64_t input = 0;             // the engine's input serial at the time
  Theme theme;                    // the surroundings the builder and layout saw
  textStyle inherited;
  std::string lang;
  uint64_t textGen = 0;
  uint8_t dir = 0;
  uint64_t focused = 0;
  bool focusVisible = false, windowFocused = true;
  std::vector<std::pair<int64_t, action>> actions;  // slot offset of the element, the action
  std::vector<shortcutReg> regs;
  std::vector<std::pair<int64_t, dividerRec>> dividers;
  std::vector<std::pair<state*, std::array<double, 2>>> scrolls;  // scrollers inside, at their offsets
  std::vector<std::pair<uint64_t, bool>> hovers;  // elements inside that asked for hover, and whether they had it
  bool laid = false;              // w, h: the size the children were laid out for
  float w = 0, h = 0;
  // The children's positions as that layout left them: relative to their parents, before the
  // place pass turned them into window positions.
  std::vector<std::array<float, 2>> at;
  uint64_t made = 0;  // moves whenever the builder runs or the children are laid out afresh
};

void memoRecDeleter::operator()(memoRec* r) const { delete r; }

namespace {

textStyle inheritedStyle(const node* n) { return n->parent != nullptr ? resolvedText(n->parent) : textStyle{}; }

uint64_t textGeneration(const engine& e) { return e.text != nullptr ? e.text->Generation() : 0; }

bool hovered(const engine& e, uint64_t id) { return std::find(e.hover.begin(), e.hover.end(), id) != e.hover.end(); }

// A node of the recorded subtree: in the slot range, or the memoised element itself.
bool inside(const node* p, const node* root, int64_t from, int64_t to) {
  if (p == nullptr || p == root) return true;
  int64_t slot = p->serial - 1;
  return p->epoch == root->epoch && slot >= from && slot < to;
}

// Whether the subtree just built can be reused: every link stays inside it and nothing in it
// lives in per-pass records of the engine that a reuse could not restore.
bool reusable(const context& c, const node* root, int64_t from, int64_t to) {
  for (int64_t i = from; i < to; i++) {
    const node* n = c.at(i);
    if (n == nullptr || n->epoch != root->epoch) return false;
    if (!inside(n->parent, root, from, to) || n->parent == nullptr) return false;
    if (!inside(n->first, root, from, to) || !inside(n->last, root, from, to) || !inside(n->next, root, from, to))
      return false;
    if (!inside(n->activeDescendant, root, from, to) || !inside(n->nameFrom, root, from, to) ||
        !inside(n->followX, root, from, to))
      return false;
    if (n->kind == kindInput || n->valueInput || n->textClient || n->webView || n->track != nullptr) return false;
    if (n->list != nullptr || n->hostsList || n->rowsOf != nullptr || n->overflow != nullptr || n->field != nullptr ||
        n->form != nullptr || n->colFit != nullptr || n->gridFit != nullptr || n->popover != nullptr)
      return false;
    if ((n->flags & flagTracksPointer) != 0) return false;
    if (n->poseSet || n->contentSet || n->leaving != 0 || n->ghosts || (n->flags & (flagModal | flagGhost)) != 0)
      return false;
    if (n->st != nullptr && (n->st->motions || n->st->pose || n->st->crec || n->st->trec != nullptr)) return false;
  }
  return true;
}

// Whether the recorded children can stand for the builder's output in this pass.
bool fresh(const engine& e, const memoRec& r, const node* n, uint64_t revision) {
  if (r.epoch == 0 || r.epoch != e.lastEpoch || r.revision != revision || r.input != e.inputSerial) return false;
  if (e.pass != 0 || r.dir != n->dir || r.lang != e.lang || r.textGen != textGeneration(e)) return false;
  if (r.focused != e.focused || r.focusVisible != e.focusVisible || r.windowFocused != e.windowFocused) return false;
  if (!(r.theme == n->c->theme) || !(r.inherited == inheritedStyle(n))) return false;
  for (const auto& [st, at] : r.scrolls)
    if (st->scrollX != at[0] || st->scrollY != at[1]) return false;
  for (const auto& [id, had] : r.hovers)
    if (hovered(e, id) != had) return false;
  if (static_cast<int64_t>(n->c->spare.size()) < r.to) return false;
  return true;
}

// Notes where the children now are and what they were made from; after a reuse the
// surroundings are those already noted, which fresh() found unchanged.
void remember(engine& e, memoRec& r, node* n, uint64_t revision, bool reused) {
  e.keepTree = true;
  r.revision = revision;
  r.epoch = n->epoch;
  r.root = n->serial - 1;
  if (!reused) {
    r.input = e.inputSerial;
    r.theme = n->c->theme;
    r.inherited = inheritedStyle(n);
    r.lang = e.lang;
    r.textGen = textGeneration(e);
    r.dir = n->dir;
    r.focused = e.focused;
    r.focusVisible = e.focusVisible;
    r.windowFocused = e.windowFocused;
  }
  r.scrolls.clear();
  r.hovers.clear();
  for (int64_t i = r.from; i < r.to; i++) {
    node* d = n->c->at(i);
    if (d->scrolls() && d->st != nullptr) r.scrolls.push_back({d->st, {d->st->scrollX, d->st->scrollY}});
    if ((d->flags & flagTracksHover) != 0) r.hovers.push_back({d->id, hovered(e, d->id)});
  }
}

// Moves the recorded children out of the previous frame's arena under n. The nodes change
// arenas by their slots, so they keep their addresses: links among them stay as they are, and
// only those to the old memoised element are pointed at n.
void reuse(engine& e, memoRec& r, node* n) {
  context& c = *n->c;
  node* oldRoot = c.spare[static_cast<size_t>(r.root)].get();
  const int64_t from = c.used;
  const int64_t count = r.to - r.from;
  auto relink = [&](node*& p) {
    if (p == oldRoot) p = n;
  };
  for (int64_t i = 0; i < count; i++) {
    node& d = *c.adopt(r.from + i);
    d.serial = static_cast<int32_t>(from + i + 1);
    d.epoch = e.epoch;
    d.c = &c;
    relink(d.parent);
    relink(d.activeDescendant);
    relink(d.nameFrom);
    relink(d.followX);
    d.depth = d.parent->depth + 1;
    if (state* st = d.st; st != nullptr) {
      st->rt = &e;
      st->lookedSeen = st->seen;
      st->lookedPass = st->pass;
      st->seen = e.frame;
      st->pass = e.pass;
    }
  }
  if (r.laid && static_cast<int64_t>(r.at.size()) == count) {
    for (int64_t i = 0; i < count; i++) {
      node& d = *c.at(from + i);
      d.x = r.at[static_cast<size_t>(i)][0];
      d.y = r.at[static_cast<size_t>(i)][1];
    }
  } else {
    r.laid = false;
  }
  n->first = oldRoot->first;
  n->last = oldRoot->last;
  n->nchild = oldRoot->nchild;
  n->measures = oldRoot->measures;
  n->nmeasure = oldRoot->nmeasure;
  n->leaf = oldRoot->leaf;
  n->leafOK = oldRoot->leafOK;
  r.from = from;
  r.to = c.used;
  for (const auto& [at, a] : r.actions) {
    action copy = a;
    copy.element = handleOf(at < 0 ? n : c.at(from + at));
    e.actions.push_back(std::move(copy));
  }
  for (const shortcutReg& reg : r.regs) e.nextRegs.push_back(reg);
  for (const auto& [at, d] : r.dividers) {
    dividerRec copy = d;
    copy.e = c.at(from + at);
    c.dividers.push_back(copy);
  }
}

}  // namespace

Element Memo(const Context& ctx, uint64_t revision, const std::function<void()>& fn) {
  Element el = Box(ctx);
  node* n = el.resolve();
  if (n == nullptr || n->st == nullptr) return el;
  engine& e = *n->c->rt;
  context& c = *n->c;
  if (!n->st->memo) n->st->memo.reset(new memoRec);
  memoRec& r = *n->st->memo;
  n->memo = &r;
  if (fresh(e, r, n, revision)) {
    reuse(e, r, n);
    remember(e, r, n, revision, true);
    return el;
  }
  r.laid = false;
  r.epoch = 0;
  r.made++;
  size_t actions = e.actions.size(), regs = e.nextRegs.size(), dividers = c.dividers.size();
  size_t transitions = c.transitions.size(), reveal = c.reveal.size(), inputs = e.inputs.size(), parts = e.parts.size();
  uint64_t unmemoable = e.unmemoable;
  bool animating = e.animating, repainting = e.repainting;
  e.animating = e.repainting = false;
  int64_t from = c.used;
  el.Children(fn);
  bool moving = e.animating || e.repainting;
  e.animating |= animating;
  e.repainting |= repainting;
  int64_t to = c.used;
  bool ok = !moving && e.unmemoable == unmemoable && c.transitions.size() == transitions &&
            c.reveal.size() == reveal && e.inputs.size() == inputs && e.parts.size() == parts &&
            reusable(c, n, from, to);
  r.actions.clear();
  r.regs.clear();
  r.dividers.clear();
  for (size_t i = actions; ok && i < e.actions.size(); i++) {
    const action& a = e.actions[i];
    node* an = a.element.peek();
    if (a.handle != nullptr || an == nullptr || !inside(an, n, from, to)) {
      ok = false;
      break;
    }
    r.actions.push_back({an == n ? -1 : an->serial - 1 - from, a});
  }
  for (size_t i = regs; ok && i < e.nextRegs.size(); i++) {
    if (e.nextRegs[i].overlay) ok = false;
    r.regs.push_back(e.nextRegs[i]);
  }
  for (size_t i = dividers; ok && i < c.dividers.size(); i++) {
    const dividerRec& d = c.dividers[i];
    if (d.e == n || !inside(d.e, n, from, to)) {
      ok = false;
      break;
    }
    r.dividers.push_back({d.e->serial - 1 - from, d});
  }
  if (!ok) return el;
  r.from = from;
  r.to = to;
  remember(e, r, n, revision, false);
  return el;
}

bool memoLayout(node* n, float w, float h) {
  memoRec* r = n->memo;
  if (r == nullptr) return false;
  if (r->laid && r->epoch == n->epoch && r->w == w && r->h == h) return true;
  // Laid out afresh. The kept nodes' measure caches stay: they are keyed by every size they
  // rest on, and what the nodes show is what fresh() found unchanged; nested kept subtrees are
  // measured from them instead of walked again.
  r->laid = false;
  r->made++;
  return false;
}

uint64_t memoMade(const node* n) { return n->memo != nullptr ? n->memo->made : 0; }

void memoLaidOut(node* n, float w, float h) {
  memoRec* r = n->memo;
  if (r == nullptr || r->epoch != n->epoch) return;
  r->laid = true;
  r->w = w;
  r->h = h;
  r->at.clear();
  for (int64_t i = r->from; i < r->to; i++) {
    const node* d = n->c->at(i);
    r->at.push_back({d->x, d->y});
  }
}

}  // namespace kivo::ui
