// Memoised subtrees: an element whose revision, surroundings and input are unchanged since the
// last frame takes its previous children and their layout instead of running its builder.
//
// Nodes live for one pass, so reuse moves the previous frame's nodes (kept in the spare arena)
// into this pass's arena and rewires their links. Everything a builder can leave outside its
// nodes is either replayed (click and change callbacks, element shortcuts, dividers) or makes
// the subtree unfit for reuse (value inputs, transitions, reveals, handles, timers, lists, parts
// built near the view, text fields, popovers, animations): such a subtree is simply built every
// pass.
#include <algorithm>

#include "kivo/ui/api.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

// What a memoised element remembers of the pass that last built or reused its children.
struct memoRec {
  uint64_t revision = 0;
  uint64_t epoch = 0;             // the pass that last built or reused the children
  int64_t root = 0;               // slot of the memoised element in that pass
  int64_t from = 0, to = 0;       // slots of its descendants: contiguous, built by the builder
  uint64_t input = 0;             // the engine's input serial at the time
  Theme theme;                    // the surroundings the builder and layout saw
  uint64_t themeGen = 0;          // the name of that theme's value (context::themeGen)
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
  // The memoised elements recorded right inside, by slot offset from `from`, and the pass and
  // first slot of the build that noted them: reuses move the children without touching their
  // records, which catchUpNested brings up to the last pass when the builder runs again.
  std::vector<int64_t> nested;
  uint64_t nestedEpoch = 0;
  int64_t nestedFrom = 0;
  bool nestedRelaid = false;  // the children were laid out afresh while those records lagged
  size_t hoveredThen = 0;  // how many of them had it
  bool linksRoot = false;         // a node inside names the memoised element (other than as parent)
  bool laid = false;              // w, h: the size the children were laid out for
  float w = 0, h = 0;
  // The children were laid out as items of the parent's column (a spliced element): where it
  // was laid out, where the items before them ended and where they end; w and h are the
  // element's box then.
  bool spliced = false;
  spliceKey splice;
  float spliceFrom = 0, spliceTo = 0;
  uint64_t made = 0;  // moves whenever the builder runs or the children are laid out afresh
  uint64_t built = 0;  // moves whenever the builder runs
  // The children's natural and narrowest widths (see memoIntrinsic), for the build `built`
  // and the way the element put them together then: direction, wrap and gap.
  struct intrinsicNote {
    uint64_t built = 0;
    bool row = false, wrap = false;
    float gap = 0, v = 0;
  };
  std::array<intrinsicNote, 2> intrinsics{};

  // ---- The states inside ----
  // The pass that last reused or built the children, and the memoised element whose builder
  // ran around this one then, with its build: the states this record noted as its own (those
  // of the nodes its builder made) are seen in a pass that reuses it, or one around it, instead
  // of each being marked (see engine::stateSeen).
  uint64_t seenFrame = 0;
  int64_t seenPass = -1;
  memoRec* outer = nullptr;
  uint64_t outerBuilt = 0;
  size_t states = 0;  // the states inside, those of nested kept subtrees included

  // ---- Place and commit of a kept subtree ----
  // The nodes of the subtree (down to the kept subtrees inside, which have records of their
  // own) were placed since they were last laid out: they noted their layout's positions (rx,
  // ry), from which they are placed again, and hold the window positions of the origin `held`
  // unless a step after place moved them.
  bool placed = false;
  bool heldOK = false;
  std::array<double, 4> held{};
  uint64_t placedEpoch = 0;         // the pass whose place pass saw the element last
  std::array<double, 4> origin{};   // the element's position and its children's origin then
  bool placeKept = false;           // this frame's place found the element where the last one did
  // The place pass moved the element to `origin` and left its nodes where they were, to be
  // placed when something reads them (memoSettle): a reply that scrolls as it grows moves every
  // kept block in every frame, and those out of sight are never read.
  bool unsettled = false;
  // What the commit of the subtree added to the engine's lists, at [from, to) of those of the
  // pass commitEpoch, and the inputs from around the subtree it read.
  uint64_t commitEpoch = 0;
  std::array<size_t, 2> hits{}, labels{}, focus{};
  scene::Affine world;
  Rect clip;
  focusScope scope;
  uint64_t page = 0;
  bool disabled = false;
  uint64_t commitKept = 0;  // the pass whose commit carried the subtree over
  // Where the boxes inside reached down to (from the element's top) in the walk that noted the
  // share, the element's box and layout then, and whether that share lay wholly above the clip
  // with nothing inside transformed: while it stays so, moving up or down changes no entry of
  // it that input reads (see memoCommitKept).
  float bottom = 0;
  Rect box;
  uint64_t commitMade = 0;
  bool above = false, transformed = false;
  // The share was carried over while the subtree moved, and no walk committed it since: the
  // states and inline fragments inside hold the places of an earlier frame (settleKept).
  bool stale = false;
  // The first and last entries of the share (IDs in hits, labels and focus order): a share
  // noted before the last frame, carried since inside one around it, is taken where these
  // still stand at its ends.
  std::array<uint64_t, 6> ends{};

  // ---- Selectable texts of a kept subtree ----
  // The last walk that prepared the texts inside: the nodes it saw (by `built`), the
  // selectable scope around the element, the focus and queued edits then, and whether no
  // text inside was focused or had edits to process.
  uint64_t prepBuilt = 0, prepScope = 0, prepFocused = 0, prepEdits = 0;
  bool prepQuiet = false;
  uint64_t prepKept = 0;        // the pass whose preparation left the texts as they were
  // The selectable texts the last collection found inside: [textsAt, textsAt + textsLen) of
  // the engine's texts of the pass textsEpoch.
  size_t textsAt = 0, textsLen = 0;
  uint64_t textsEpoch = 0;
};

void memoRecDeleter::operator()(memoRec* r) const { delete r; }

namespace {

// Whether test holds for r, or for a record around it that still holds the one inside as
// built then (a run kept inside a group that a frame reuses whole).
template <class Test>
bool heldOutward(const memoRec* r, Test test) {
  int depth = 0;
  for (const memoRec* k = r; k != nullptr && depth < 256; depth++) {
    if (test(*k)) return true;
    if (k->outer == nullptr || k->outer->built != k->outerBuilt) return false;
    k = k->outer;
  }
  return false;
}

}  // namespace

bool engine::stateSeen(const state* st, bool thisPass) const {
  auto now = [&](uint64_t f, int64_t p) { return f == frame && (!thisPass || p == pass); };
  if (now(st->seen, st->pass)) return true;
  // Through the kept subtrees around the element while each still holds the one inside as
  // built then. A record of a subtree gone is freed with its state, in the prune that frees
  // the states inside (or after their elements were built elsewhere, which clears keeper).
  const memoRec* r = st->keeper;
  return r != nullptr && r->built == st->keeperBuilt &&
         heldOutward(r, [&](const memoRec& k) { return now(k.seenFrame, k.seenPass); });
}

namespace {

textStyle inheritedStyle(const node* n) { return n->parent != nullptr ? resolvedText(n->parent) : textStyle{}; }

uint64_t textGeneration(const engine& e) { return e.text != nullptr ? e.text->Generation() : 0; }

bool hovered(const engine& e, uint64_t id) { return std::find(e.hover.begin(), e.hover.end(), id) != e.hover.end(); }

// The pass being built or shown. Kept nodes keep the epoch of the pass that built them: the
// nodes of a pass are those in its slots, and the records of a pass those noted in it.
uint64_t passEpoch(const node* n) { return n->c->rt->epoch; }

// A node of the recorded subtree: in the slot range, or the memoised element itself.
bool inside(const node* p, const node* root, int64_t from, int64_t to) {
  if (p == nullptr || p == root) return true;
  int64_t slot = p->serial - 1;
  return slot >= from && slot < to && root->c->at(slot) == p;
}

// A memoised element at slot i whose children were recorded in this pass right after it and
// within [.., to): the walks over the range of a subtree around it take what they need of
// those children from the record instead of visiting them.
const memoRec* recordedBelow(const node* d, int64_t i, int64_t to) {
  const memoRec* k = d->memo;
  if (k == nullptr || k->epoch != passEpoch(d) || k->root != i || k->from != i + 1 || k->to > to) return nullptr;
  return k;
}

// Whether the subtree just built can be reused: every link stays inside it and nothing in it
// lives in per-pass records of the engine that a reuse could not restore. A subtree recorded
// inside it passed the same checks against its own range, which lies within this one.
bool reusable(const context& c, const node* root, int64_t from, int64_t to) {
  for (int64_t i = from; i < to; i++) {
    const node* n = c.at(i);
    if (n == nullptr) return false;
    if (const memoRec* k = recordedBelow(n, i, to); k != nullptr) i = k->to - 1;
    if (!inside(n->parent, root, from, to) || n->parent == nullptr) return false;
    if (!inside(n->first, root, from, to) || !inside(n->last, root, from, to) || !inside(n->next, root, from, to))
      return false;
    if (!inside(n->activeDescendant, root, from, to) || !inside(n->nameFrom, root, from, to) ||
        !inside(n->followX, root, from, to))
      return false;
    if (n->kind == kindInput || n->rare().valueInput || n->textClient || n->webView || n->track != nullptr) return false;
    if (n->list != nullptr || n->hostsList || n->rowsOf != nullptr || n->overflow != nullptr || n->field != nullptr ||
        n->form != nullptr || n->colFit != nullptr || n->gridFit != nullptr || n->popover != nullptr ||
        n->lazy != nullptr)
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
  // The theme by its name first: its value is compared only when it was set anew since.
  if (r.themeGen != n->c->themeGen && !(r.theme == n->c->theme)) return false;
  if (!(n->parent != nullptr ? resolvesTo(n->parent, r.inherited) : r.inherited == textStyle{})) return false;
  for (const auto& [st, at] : r.scrolls)
    if (st->scrollX != at[0] || st->scrollY != at[1]) return false;
  // With nothing hovered now or then, none of them changed: a long table of links is not walked.
  if (!(e.hover.empty() && r.hoveredThen == 0)) {
    for (const auto& [id, had] : r.hovers)
      if (hovered(e, id) != had) return false;
  }
  if (!n->c->holdOld || n->c->oldUsed < r.to) return false;
  return true;
}

// Notes where the children now are and what they were made from; after a reuse the
// surroundings are those already noted, which fresh() found unchanged.
void remember(engine& e, memoRec& r, node* n, uint64_t revision, bool reused) {
  e.keepTree = true;
  r.revision = revision;
  r.epoch = e.epoch;
  r.root = n->serial - 1;
  r.themeGen = n->c->themeGen;  // after a reuse, a name of the same value (see fresh)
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
  // Reused children are the nodes and states noted before, whose scroll offsets and hover
  // fresh() found unchanged.
  if (reused) return;
  r.scrolls.clear();
  r.hovers.clear();
  r.hoveredThen = 0;
  r.linksRoot = false;
  r.states = 0;
  r.nested.clear();
  r.nestedEpoch = e.epoch;
  r.nestedFrom = r.from;
  r.nestedRelaid = false;
  for (int64_t i = r.from; i < r.to; i++) {
    node* d = n->c->at(i);
    if (state* st = d->st; st != nullptr) {
      st->keeper = &r;
      st->keeperBuilt = r.built;
      r.states++;
    }
    // Nodes of a nested kept subtree link to its nodes only (see reusable).
    r.linksRoot |= d->activeDescendant == n || d->nameFrom == n || d->followX == n;
    if (d->scrolls() && d->st != nullptr) r.scrolls.push_back({d->st, {d->st->scrollX, d->st->scrollY}});
    if ((d->flags & flagTracksHover) != 0) {
      r.hovers.push_back({d->id, hovered(e, d->id)});
      r.hoveredThen += r.hovers.back().second ? 1 : 0;
    }
    if (const memoRec* k = recordedBelow(d, i, r.to); k != nullptr) {
      r.scrolls.insert(r.scrolls.end(), k->scrolls.begin(), k->scrolls.end());
      r.hovers.insert(r.hovers.end(), k->hovers.begin(), k->hovers.end());
      r.hoveredThen += k->hoveredThen;
      r.states += k->states;
      r.nested.push_back(i - r.from);
      i = k->to - 1;
    }
  }
}

// The builder runs again around children that the last pass reused: the records of the
// memoised elements right inside still name the pass and slots of the build that noted them,
// since reuses move the nodes without walking them (a long reply's every block would be walked
// in every frame). They are brought up to the last pass here, so that the builder can reuse
// them (a message row built again when the pointer enters it keeps its blocks). A record that no longer stands where the build noted it (its element was built elsewhere
// since) is left as it is.
void catchUpNested(const engine& e, const context& c, memoRec& r) {
  if (r.epoch == 0 || r.epoch != e.lastEpoch || r.nestedEpoch == 0 || r.nestedEpoch == e.lastEpoch) return;
  if (!c.holdOld || c.oldUsed < r.to) return;
  // Laid out afresh while the records lagged, the children hold a layout their records do not
  // note: they are built again.
  if (r.nestedRelaid) return;
  const int64_t delta = r.from - r.nestedFrom;
  for (int64_t at : r.nested) {
    node* d = c.old(r.from + at);
    memoRec* k = d != nullptr ? d->memo : nullptr;
    if (k == nullptr || k->epoch != r.nestedEpoch || k->root != r.nestedFrom + at || k->from != k->root + 1) continue;
    k->root += delta;
    k->from += delta;
    k->to += delta;
    k->epoch = e.lastEpoch;
    if (k->placedEpoch == 0 || k->placedEpoch != e.lastEpoch) k->heldOK = false;
  }
  r.nestedEpoch = e.lastEpoch;
  r.nestedFrom = r.from;
}

// Takes the recorded children from the previous frame's tree under n. They keep their slots
// when n's subtree starts where it did (then nothing per node is done here), or change slots
// by swapping them, and keep their addresses: links among them stay as they are, and only
// those to the old memoised element are pointed at n.
void reuse(engine& e, memoRec& r, node* n) {
  context& c = *n->c;
  node* oldRoot = c.old(r.root);
  const int64_t from = c.used;
  const int64_t count = r.to - r.from;
  const bool moved = !c.adoptRange(r.from, count);
  // Only the element's children and what remember() found naming it link to it.
  for (node* ch = oldRoot->first; ch != nullptr; ch = ch->next) ch->parent = n;
  // Depths below follow the element's: they change only when it moved to another depth.
  const bool deeper = n->depth != oldRoot->depth;
  if (moved || deeper || r.linksRoot) {
    auto relink = [&](node*& p) {
      if (p == oldRoot) p = n;
    };
    for (int64_t i = 0; i < count; i++) {
      node& d = *c.slots[static_cast<size_t>(from + i)];
      d.serial = static_cast<int32_t>(from + i + 1);
      if (r.linksRoot) {
        relink(d.activeDescendant);
        relink(d.nameFrom);
        relink(d.followX);
      }
      if (deeper) d.depth = d.parent->depth + 1;
    }
  }
  // Kept states are seen in this pass through the record; nothing looks them up again to be
  // told so (the elements that could be given another key are built in the pass).
  e.seenStates += r.states;
  // The nodes keep the positions they were placed at, and the ones their layout gave them: the
  // place pass leaves them so when the element lands where it was, and places them again from
  // the latter otherwise. A step after the last frame's place may have moved them.
  if (r.placedEpoch == 0 || r.placedEpoch != e.lastEpoch) r.heldOK = false;
  if (r.placed) e.keptMemos.push_back(n);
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
  r.seenFrame = e.frame;
  r.seenPass = e.pass;
  r.outer = e.memoBuilding;
  r.outerBuilt = r.outer != nullptr ? r.outer->built : 0;
  if (fresh(e, r, n, revision)) {
    reuse(e, r, n);
    remember(e, r, n, revision, true);
    return el;
  }
  catchUpNested(e, c, r);
  r.laid = false;
  r.placed = r.heldOK = r.unsettled = false;
  r.epoch = 0;
  r.made++;
  r.built++;
  size_t actions = e.actions.size(), regs = e.nextRegs.size(), dividers = c.dividers.size();
  size_t transitions = c.transitions.size(), reveal = c.reveal.size(), inputs = e.inputs.size(), parts = e.parts.size();
  uint64_t unmemoable = e.unmemoable;
  bool animating = e.animating, repainting = e.repainting;
  e.animating = e.repainting = false;
  int64_t from = c.used;
  memoRec* around = e.memoBuilding;
  e.memoBuilding = &r;
  el.Children(fn);
  e.memoBuilding = around;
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
  // Laid out as its parent's items then: laid out as a box of its own now.
  if (r->spliced) r->laid = r->spliced = false;
  if (r->laid && r->epoch == passEpoch(n) && r->w == w && r->h == h) return true;
  if (engine* e = n->rt(); e != nullptr && r->laid && r->epoch == passEpoch(n)) e->keptCounts.relaid++;
  // Laid out afresh. The kept nodes' measure caches stay: they are keyed by every size they
  // rest on, and what the nodes show is what fresh() found unchanged; nested kept subtrees are
  // measured from them instead of walked again.
  r->laid = false;
  r->made++;
  if (r->nestedEpoch != r->epoch) r->nestedRelaid = true;
  r->placed = r->heldOK = r->unsettled = false;  // the layout gives every node below a relative position again
  return false;
}

bool memoSpliceKept(node* n, const spliceKey& key, float from, float* to, float* w, float* h) {
  const memoRec* r = n->memo;
  if (r == nullptr || !r->laid || !r->spliced || r->epoch != passEpoch(n) || !(r->splice == key) ||
      r->spliceFrom != from)
    return false;
  *to = r->spliceTo;
  *w = r->w;
  *h = r->h;
  if (engine* e = n->rt(); e != nullptr) e->keptCounts.spliced++;
  return true;
}

void memoSpliceLaid(node* n, const spliceKey& key, float from, float to, float w, float h, bool kept) {
  memoRec* r = n->memo;
  if (r == nullptr) return;
  // Laid out afresh, as memoLayout notes it: its nodes hold the positions this layout gave
  // them, also when the record is one a kept record around it holds from an earlier pass.
  r->made++;
  if (r->nestedEpoch != r->epoch) r->nestedRelaid = true;
  r->placed = r->heldOK = r->unsettled = false;
  if (r->epoch != passEpoch(n)) {
    r->laid = r->spliced = false;
    return;
  }
  r->laid = r->spliced = kept;
  r->splice = key;
  r->spliceFrom = from;
  r->spliceTo = to;
  r->w = w;
  r->h = h;
}

bool memoIntrinsic(const node* n, bool max, float* v) {
  const memoRec* r = n->memo;
  if (r == nullptr || n->grid) return false;
  const memoRec::intrinsicNote& k = r->intrinsics[max ? 1 : 0];
  if (k.built == 0 || k.built != r->built || k.row != n->row || k.wrap != n->wrap || k.gap != n->gapX) return false;
  *v = k.v;
  return true;
}

void memoNoteIntrinsic(const node* n, bool max, float v) {
  memoRec* r = n->memo;
  if (r == nullptr || n->grid) return;
  r->intrinsics[max ? 1 : 0] = {r->built, n->row, n->wrap, n->gapX, v};
}

uint64_t memoMade(const node* n) { return n->memo != nullptr ? n->memo->made : 0; }

namespace {

// The record of n's kept subtree stands for n's nodes in this pass: it was noted in this pass,
// or it is held, as built then, by a record around it that was (a run kept inside a group that
// a frame reuses whole). The commit and the texts' preparation and collection read the record
// of such a nested subtree as of its own pass: none of them goes by the slots it noted.
memoRec* liveRecord(const node* n) {
  memoRec* r = n->memo;
  if (r == nullptr) return nullptr;
  const uint64_t epoch = passEpoch(n);
  return heldOutward(r, [&](const memoRec& k) { return k.epoch == epoch; }) ? r : nullptr;
}

}  // namespace

void memoLaidOut(node* n, float w, float h) {
  memoRec* r = n->memo;
  if (r == nullptr || r->epoch != passEpoch(n)) return;
  r->laid = true;
  r->w = w;
  r->h = h;
}

namespace {

void relativeNodes(node* n);

// Gives the nodes of a kept subtree the positions their layout gave them again, those of the
// kept subtrees inside too.
void relativeAgain(node* n, memoRec& r) {
  r.placed = r.heldOK = r.unsettled = false;
  for (node* c = n->first; c != nullptr; c = c->next) relativeNodes(c);
}

void relativeNodes(node* n) {
  n->x = n->rx;
  n->y = n->ry;
  if (memoRec* k = liveRecord(n); k != nullptr) {
    // One not placed since its layout holds that layout's positions already.
    if (k->placed) relativeAgain(n, *k);
    return;
  }
  for (node* c = n->first; c != nullptr; c = c->next) relativeNodes(c);
}

memoRec* placedRecord(const node* n) {
  memoRec* r = liveRecord(n);
  return r != nullptr && r->placed ? r : nullptr;
}

bool sameAffine(const scene::Affine& a, const scene::Affine& b) {
  if (!a.Set || !b.Set) return a.Set == b.Set;
  return a.A == b.A && a.B == b.B && a.C == b.C && a.D == b.D && a.X == b.X && a.Y == b.Y && a.G == b.G && a.H == b.H;
}

}  // namespace

void memoRelative(const node* n) {
  for (const node* p = n; p != nullptr; p = p->parent)
    if (memoRec* r = placedRecord(p)) relativeAgain(const_cast<node*>(p), *r);
}

void memoRelativeBelow(node* n) {
  if (memoRec* r = placedRecord(n)) relativeAgain(n, *r);
}

void memoRelativeAll(engine& e) {
  for (node* n : e.keptMemos)
    if (n->epoch == e.epoch)
      if (memoRec* r = placedRecord(n)) relativeAgain(n, *r);
}

void memoMovedAfterPlace(node* n, bool resized) {
  // The nodes are placed first, so that the step moves them from this frame's places.
  memoSettle(n);
  if (memoRec* r = n->memo; r != nullptr && r->epoch == passEpoch(n)) {
    r->placeKept = false;
    r->placedEpoch = 0;
    r->heldOK = false;
    if (resized) r->laid = false;
  }
  for (node* c = n->first; c != nullptr; c = c->next) memoMovedAfterPlace(c, resized);
}

uint8_t memoPlaced(node* n, double cx, double cy) {
  memoRec* r = liveRecord(n);
  if (r == nullptr) return memoAsParent;
  engine* e = n->rt();
  r->placeKept = false;
  r->unsettled = false;
  const bool placed = r->placed;
  r->placed = true;  // by the walk below, unless it is left to memoSettle
  if (e == nullptr || !e->keepPlaces) {
    r->heldOK = false;
    r->placedEpoch = 0;
    return placed ? memoAgain : memoFresh;
  }
  const std::array<double, 4> o{n->x, n->y, cx, cy};
  r->placeKept = placed && r->placedEpoch != 0 && r->placedEpoch == e->lastEpoch && o == r->origin;
  r->origin = o;
  r->placedEpoch = passEpoch(n);
  const bool held = placed && r->heldOK && r->held == o;
  r->held = o;
  r->heldOK = true;
  if (!placed) return memoFresh;
  if (held) {
    e->keptCounts.placed++;
    return memoKept;
  }
  r->heldOK = false;
  r->unsettled = true;
  return memoKept;
}

void memoSettle(node* n) {
  memoRec* r = n->memo;
  if (r == nullptr || !r->unsettled) return;
  r->unsettled = false;
  placeChildren(n, r->origin[2], r->origin[3], true);
  r->held = r->origin;
  r->heldOK = true;
}

void memoSettleAll(node* n) {
  memoSettle(n);
  for (node* c = n->first; c != nullptr; c = c->next) memoSettleAll(c);
}

namespace {

// The texts inside r's subtree were left as they were by this pass's preparation: its walk
// kept r, or a record around it that still holds it as built then (and so walked none of it).
bool preparedKept(const memoRec* r, uint64_t epoch) {
  return heldOutward(r, [&](const memoRec& k) { return k.prepKept == epoch; });
}

// The IDs at the ends of a share of each of the commit's lists.
std::array<uint64_t, 6> shareEnds(const engine& e, const memoRec& r) {
  std::array<uint64_t, 6> out{};
  if (r.hits[1] > r.hits[0]) out[0] = e.hits[r.hits[0]].st->id, out[1] = e.hits[r.hits[1] - 1].st->id;
  if (r.labels[1] > r.labels[0]) out[2] = e.labels[r.labels[0]].id, out[3] = e.labels[r.labels[1] - 1].id;
  if (r.focus[1] > r.focus[0]) out[4] = e.focusOrder[r.focus[0]], out[5] = e.focusOrder[r.focus[1] - 1];
  return out;
}

}  // namespace

bool engine::memoStale(const node* n) const {
  const memoRec* r = liveRecord(n);
  return r != nullptr && r->stale;
}

bool engine::memoCommitKept(node* n, const Rect& clip, bool hidden, bool disabled, commitReach& carried) {
  engine& e = *this;
  memoRec* r = liveRecord(n);
  // The texts inside take their flags from their preparation: one that changed them is
  // committed again.
  if (settling || r == nullptr || hidden || r->commitEpoch == 0 || e.commitScope.group != 0 ||
      !preparedKept(r, passEpoch(n)))
    return false;
  if (!(r->clip == clip) || !(r->scope == e.commitScope) || r->page != e.commitPage || r->disabled != disabled)
    return false;
  // The subtree commits what it committed in the last frame: its states hold it already, and
  // its share of the engine's lists is still there unless this commit wrote over it. One that
  // only moved up or down (a list following its end) while it lies wholly above the clip would
  // commit the same labels, focus order and visible boxes (empty, at the clip's top) and hit
  // boxes that nothing can reach: it takes its share as it was, and its states keep the places
  // of the frame that committed them until settleKept.
  // (A nested record that this pass's place did not see holds an earlier frame's placeKept.)
  bool moved = !r->placeKept || r->placedEpoch != passEpoch(n) || !sameAffine(r->world, n->world);
  if (moved && !commitShifts(n, r->above, r->box, r->bottom, r->commitMade == r->made, clip)) return false;
  const std::array<size_t, 3> at = e.commitAt;
  if (r->hits[0] < at[0] || r->labels[0] < at[1] || r->focus[0] < at[2] || r->hits[1] > e.hits.size() ||
      r->labels[1] > e.labels.size() || r->focus[1] > e.focusOrder.size() || r->focus[1] > e.focusScopes.size())
    return false;
  // A share noted before the last frame is where it was noted only when a subtree around it
  // carried it there (each element's entries are together in tree order, so its ends tell).
  if (r->commitEpoch != e.lastEpoch && shareEnds(e, *r) != r->ends) return false;
  if (moved && e.focused != 0 &&
      std::find(e.focusOrder.begin() + static_cast<std::ptrdiff_t>(r->focus[0]),
                e.focusOrder.begin() + static_cast<std::ptrdiff_t>(r->focus[1]), e.focused) !=
          e.focusOrder.begin() + static_cast<std::ptrdiff_t>(r->focus[1]))
    return false;
  auto take = [](auto& list, std::array<size_t, 2>& share, size_t& to) {
    const auto begin = list.begin() + static_cast<std::ptrdiff_t>(share[0]);
    const auto end = list.begin() + static_cast<std::ptrdiff_t>(share[1]);
    if (share[0] != to) std::move(begin, end, list.begin() + static_cast<std::ptrdiff_t>(to));
    share = {to, to + (share[1] - share[0])};
    to = share[1];
  };
  std::array<size_t, 2> scopes = r->focus;
  size_t focusTo = e.commitAt[2];
  take(e.focusScopes, scopes, focusTo);
  take(e.hits, r->hits, e.commitAt[0]);
  take(e.labels, r->labels, e.commitAt[1]);
  take(e.focusOrder, r->focus, e.commitAt[2]);
  r->commitEpoch = passEpoch(n);
  r->commitKept = passEpoch(n);
  if (moved) e.keptCounts.shifted++;
  // Inside a subtree whose states were left at an earlier frame's places, this one's are too.
  if (moved || e.staleAround > 0) r->stale = true;
  carried = commitReach{n->y + r->bottom, r->transformed, r->stale};
  e.keptCounts.committed++;
  return true;
}

void engine::memoCommitted(node* n, const Rect& clip, bool hidden, bool disabled, bool plain,
                           const std::array<size_t, 3>& from, const commitReach& reach) {
  engine& e = *this;
  memoRec* r = liveRecord(n);
  if (settling || r == nullptr) return;
  r->commitEpoch = 0;
  if (hidden || !plain) return;
  r->hits = {from[0], e.commitAt[0]};
  r->labels = {from[1], e.commitAt[1]};
  r->focus = {from[2], e.commitAt[2]};
  r->world = n->world;
  r->clip = clip;
  r->scope = e.commitScope;
  r->page = e.commitPage;
  r->disabled = disabled;
  r->commitEpoch = passEpoch(n);
  r->box = Rect{n->x, n->y, n->w, n->h};
  r->bottom = reach.bottom - n->y;
  r->commitMade = r->made;
  r->transformed = reach.transformed;
  r->above = !reach.transformed && !n->world.Set && reach.bottom <= clip.Y;
  r->stale = reach.stale;
  r->ends = shareEnds(e, *r);
}

// A kept subtree whose nodes, scope, focus and queued edits are those its texts were last
// prepared with: preparing them again would change nothing.
bool engine::memoPrepareKept(node* n, uint64_t scope) {
  memoRec* r = liveRecord(n);
  if (r == nullptr || !r->prepQuiet || r->prepBuilt != r->built || r->prepScope != scope ||
      r->prepFocused != focused || r->prepEdits != editsQueued)
    return false;
  r->prepKept = passEpoch(n);
  return true;
}

void engine::memoPrepared(node* n, uint64_t scope, uint64_t edits, bool quiet) {
  memoRec* r = liveRecord(n);
  if (r == nullptr) return;
  r->prepBuilt = r->built;
  r->prepScope = scope;
  r->prepFocused = focused;
  r->prepEdits = edits;
  r->prepQuiet = quiet && edits == editsQueued;
}

// The texts the last frame collected inside a kept subtree, when they are the same nodes and
// states as then: placed and committed as then, and prepared as then.
bool engine::memoCollectKept(node* n) {
  memoRec* r = liveRecord(n);
  if (r == nullptr || r->commitKept != passEpoch(n) || !preparedKept(r, passEpoch(n)) ||
      r->textsEpoch == 0 || r->textsEpoch != lastEpoch || r->textsEpoch != lastTextsEpoch ||
      r->textsAt + r->textsLen > lastTexts.size())
    return false;
  const auto at = lastTexts.begin() + static_cast<std::ptrdiff_t>(r->textsAt);
  r->textsAt = texts.size();
  texts.insert(texts.end(), at, at + static_cast<std::ptrdiff_t>(r->textsLen));
  r->textsEpoch = passEpoch(n);
  return true;
}

void engine::memoCollected(node* n, size_t from) {
  memoRec* r = liveRecord(n);
  if (r == nullptr) return;
  // Noted as where they lie: the next collection takes them from there (lastTexts), and a
  // subtree drawn anew in every frame (the one around a streaming block) copies nothing.
  r->textsAt = from;
  r->textsLen = texts.size() - from;
  r->textsEpoch = passEpoch(n);
}

}  // namespace kivo::ui
