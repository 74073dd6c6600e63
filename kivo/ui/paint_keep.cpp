// === kept: the children of a memoised element take the ops they drew last time, instead of
// being walked and painted again, while nothing those ops rest on changed.
//
// A memoised element's children are the same nodes, laid out the same way, for as long as its
// build-and-layout count stays put. What their painting reads beyond their own nodes is noted
// with the ops and compared before they are taken: the element's box and transform, the
// painter's state on the way in (scale, opacity, clip, transform, the opaque boxes under it),
// the focus, the text system's generation, the selections drawn, and both glyph atlases'
// generations. An atlas that evicted, grew or repacked moves its generation, so no op that
// points into it outlives the move. Ops drawn from anything a later frame cannot count on
// (masks of this frame only, images refused for want of room, pictures drawn on tasks, effects,
// wide colours, scroll bars shown under the pointer, the clock) are not kept at all. Scroll
// boxes inside keep their areas, whose ops move with the kept ops, and their hidden bars.
//
// A walk also notes how far up and down the children drew. In a frame in which the element
// only moved (a list that follows its end moves every row it shows), children whose span lies
// wholly outside the clip are not walked at all: nothing of theirs would be seen.
#include <algorithm>
#include <atomic>
#include <climits>

#include "kivo/ui/layout.h"
#include "kivo/ui/paint.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

bool keepable(const node* n) {
  return n->memo != nullptr && n->id != 0 && n->first != nullptr && !n->ghosts && (n->flags & flagDividers) == 0 &&
         !n->scrolls();
}

const textStyle& resolvedOf(engine* rt, node* n) {
  if (rt->hooks.resolvedText) return rt->hooks.resolvedText(n);
  return n->ts;
}

uint64_t atlasGen(const std::shared_ptr<scene::Atlas>& a) { return a ? a->Generation() : 0; }

// Tokens of kept ops: one per recording, never given out twice in the process, so that two
// runs of one token are copies of one recording.
uint64_t newToken() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

// Notes ops [op0, end) and glyphs [g0, end) of the scene as a copy of the recording token.
void noteRun(scene::Scene& s, size_t op0, size_t g0, uint64_t token) {
  if (token == 0 || s.Ops.size() > static_cast<size_t>(INT32_MAX) || s.Glyphs.size() > static_cast<size_t>(INT32_MAX))
    return;
  s.Kept.push_back(scene::KeptRun{static_cast<int32_t>(op0), static_cast<int32_t>(s.Ops.size()),
                                  static_cast<int32_t>(g0), static_cast<int32_t>(s.Glyphs.size()), token});
}

}  // namespace

void Painter::walkChildren(node* n) {
  if (n->memo != nullptr) memoSettle(n);  // a kept subtree the place pass moved is placed now
  if (n->ghosts)
    for (node* c = n->first; c != nullptr; c = c->next)
      if (c->leaving != 0) element(c);
  for (node* c = n->first; c != nullptr; c = c->next)
    if ((c->flags & flagOutOfFlow) == 0) element(c);
  if ((n->flags & flagDividers) != 0 && !n->grid) dividers(n);
  for (node* c = n->first; c != nullptr; c = c->next)
    if ((c->flags & flagOutOfFlow) != 0 && c->leaving == 0) element(c);
}

void Painter::children(node* n) {
  if (rt == nullptr || !keepable(n)) {
    walkChildren(n);
    return;
  }
  // References into the map stay valid while nested elements add their own entries.
  keptOps& k = rt->keptPaint[n->id];
  k.paint = rt->paints;
  const bool same = noteInputs(n, k.in);
  // The reach kept holds while the children are laid out the same way, only moved with n.
  paintReach& r = k.reach;
  const uint64_t made = memoMade(n);
  const uint64_t textGen = rt->text != nullptr ? rt->text->Generation() : 0;
  const bool held = r.set && r.sure && r.made == made && r.textGen == textGen && r.w == n->w && r.h == n->h &&
                    r.scale == scale && !transform.Set;
  auto addKept = [&] {
    if (held)
      reach.add(n->y + r.top, n->y + r.bottom);
    else
      reach.sure = false;
  };
  if (same && replay(k)) {
    addKept();
    return;
  }
  // Inputs that changed in the last frame as well (a list moving in every frame): ops kept now
  // would only be dropped, so they are drawn without being kept until the inputs hold still.
  const bool moving = !same && k.changed;
  k.changed = !same;
  if (held && (n->y + r.bottom <= clip.Y || n->y + r.top >= clip.Y + clip.H)) {
    // Wholly out of the clip: nothing to draw. The ops kept, if any, are of another place
    // (a frame that did not move after one that culled has none to take).
    k.valid = false;
    culled++;
    addKept();
    return;
  }
  const paintReach outer = reach;
  reach = paintReach{};
  if (moving) {
    k.valid = false;
    walkChildren(n);
  } else {
    keepOps(n, k);
  }
  r = reach;
  r.set = true;
  r.made = made;
  r.textGen = textGen;
  r.w = n->w;
  r.h = n->h;
  r.scale = scale;
  r.top -= n->y;
  r.bottom -= n->y;
  reach = outer;
  if (r.sure && !transform.Set)
    reach.add(n->y + r.top, n->y + r.bottom);
  else
    reach.sure = false;
}

bool Painter::noteInputs(node* n, paintInputs& in) const {
  // Each input is compared with the one noted and noted in its place when it differs.
  bool same = true;
  auto note = [&same](auto& noted, const auto& now) {
    if (noted == now) return;
    noted = now;
    same = false;
  };
  note(in.made, memoMade(n));
  note(in.box, Rect{n->x, n->y, n->w, n->h});
  note(in.world, n->world);
  note(in.pad, n->pad);
  note(in.border, n->border);
  note(in.style, resolvedOf(rt, n));
  note(in.scale, scale);
  note(in.opacity, opacity);
  note(in.clip, clip);
  note(in.transform, transform);
  note(in.under, under);
  note(in.holes, holes);
  note(in.focused, rt->focused);
  note(in.focusVisible, rt->focusVisible);
  note(in.windowFocused, rt->windowFocused);
  text::System* ts = rt->text;
  note(in.textGen, ts != nullptr ? ts->Generation() : 0);
  note(in.maskGen, ts != nullptr ? atlasGen(ts->MaskAtlas) : 0);
  note(in.colorGen, ts != nullptr ? atlasGen(ts->ColorAtlas) : 0);
  return same;
}

bool Painter::replay(keptOps& k) {
  if (!k.valid) return false;
  for (const selectionRead& r : k.selections) {
    int64_t a = 0, b = 0;
    bool shown = rt->hooks.selection && rt->hooks.selection(r.n, &a, &b);
    if (shown != r.shown || (shown && (a != r.a || b != r.b))) return false;
  }
  for (const node* b : k.hiddenBars)
    if (barsShown(b)) return false;
  for (const auto& [b, a] : k.scrolls)
    if (a.X != static_cast<float>(-b->placedScroll[0] * static_cast<double>(scale)) ||
        a.Y != static_cast<float>(-b->placedScroll[1] * static_cast<double>(scale)))
      return false;
  if (s->Glyphs.size() + k.glyphs.size() > static_cast<size_t>(INT32_MAX) ||
      s->Ops.size() + k.ops.size() > static_cast<size_t>(INT32_MAX))
    return false;

  const int64_t shift = static_cast<int64_t>(s->Glyphs.size()) - k.glyphBase;
  const auto op0 = static_cast<int32_t>(s->Ops.size());
  const size_t g0 = s->Glyphs.size();
  for (const auto& [b, a] : k.scrolls) {
    scene::ScrollArea moved = a;
    moved.Start += op0;
    moved.End += op0;
    s->Scrolls.push_back(moved);
    scrollers.push_back(b);
  }
  s->Glyphs.insert(s->Glyphs.end(), k.glyphs.begin(), k.glyphs.end());
  s->Ops.reserve(s->Ops.size() + k.ops.size());
  for (const scene::Op& op : k.ops) {
    s->Ops.push_back(op);
    if (op.Kind == scene::Kind::Glyphs) {
      s->Ops.back().Start = static_cast<int32_t>(op.Start + shift);
      s->Ops.back().End = static_cast<int32_t>(op.End + shift);
    }
  }
  noteRun(*s, static_cast<size_t>(op0), g0, k.token);
  selections.insert(selections.end(), k.selections.begin(), k.selections.end());
  hiddenBars.insert(hiddenBars.end(), k.hiddenBars.begin(), k.hiddenBars.end());
  if (k.focusRead) rt->focusRead = true;
  taken++;
  return true;
}

void Painter::keepOps(node* n, keptOps& k) {
  // The inputs are noted already (noteInputs).
  k.valid = false;
  k.token = 0;
  text::System* ts = rt->text;
  const uint64_t fleeting = ts != nullptr ? ts->Fleeting() : 0;
  const uint64_t unkept0 = unkept;
  const size_t op0 = s->Ops.size(), g0 = s->Glyphs.size(), sel0 = selections.size(), bars0 = hiddenBars.size();
  const size_t effects = s->Effects.size(), wide = s->Wide.size(), scrolls = s->Scrolls.size(),
               canvases = s->Canvases.size();
  // What the walk asks of the engine is noted apart from what came before it.
  const bool focusRead = rt->focusRead, repainting = rt->repainting, animating = rt->animating;
  const Time repaintAt = rt->repaintAt;
  rt->focusRead = rt->repainting = rt->animating = false;
  rt->repaintAt = Time{};

  walkChildren(n);

  bool ok = unkept == unkept0 && !rt->repainting && !rt->animating && rt->repaintAt == Time{} &&
            s->Effects.size() == effects && s->Wide.size() == wide && s->Canvases.size() == canvases &&
            scrollers.size() == s->Scrolls.size();
  if (ok && ts != nullptr)
    ok = ts->Fleeting() == fleeting && ts->Generation() == k.in.textGen && atlasGen(ts->MaskAtlas) == k.in.maskGen &&
         atlasGen(ts->ColorAtlas) == k.in.colorGen;
  for (size_t i = op0; ok && i < s->Ops.size(); i++) {
    const scene::Op& op = s->Ops[i];
    if (op.Kind == scene::Kind::Image || op.Kind == scene::Kind::Effect || op.Kind == scene::Kind::Hole || op.Wide != 0)
      ok = false;
    if (op.Kind == scene::Kind::Glyphs &&
        (op.Start < static_cast<int64_t>(g0) || op.End < op.Start || static_cast<size_t>(op.End) > s->Glyphs.size()))
      ok = false;
  }
  for (size_t i = g0; ok && i < s->Glyphs.size(); i++)
    if (s->Glyphs[i].Wide != 0) ok = false;

  k.focusRead = rt->focusRead;
  rt->focusRead = rt->focusRead || focusRead;
  rt->repainting = rt->repainting || repainting;
  rt->animating = rt->animating || animating;
  if (repaintAt != Time{} && (rt->repaintAt == Time{} || repaintAt < rt->repaintAt)) rt->repaintAt = repaintAt;

  for (size_t i = scrolls; ok && i < s->Scrolls.size(); i++)
    if (s->Scrolls[i].Start < static_cast<int64_t>(op0)) ok = false;
  k.scrolls.clear();
  if (!ok) {
    k.ops.clear();
    k.glyphs.clear();
    k.selections.clear();
    k.hiddenBars.clear();
    return;
  }
  for (size_t i = scrolls; i < s->Scrolls.size(); i++) {
    scene::ScrollArea a = s->Scrolls[i];
    a.Start -= static_cast<int32_t>(op0);
    a.End -= static_cast<int32_t>(op0);
    k.scrolls.push_back({scrollers[i], a});
  }
  k.hiddenBars.assign(hiddenBars.begin() + static_cast<std::ptrdiff_t>(bars0), hiddenBars.end());
  k.ops.assign(s->Ops.begin() + static_cast<std::ptrdiff_t>(op0), s->Ops.end());
  k.glyphs.assign(s->Glyphs.begin() + static_cast<std::ptrdiff_t>(g0), s->Glyphs.end());
  k.glyphBase = static_cast<int64_t>(g0);
  k.selections.assign(selections.begin() + static_cast<std::ptrdiff_t>(sel0), selections.end());
  k.valid = true;
  k.token = newToken();
  noteRun(*s, op0, g0, k.token);
}

}  // namespace kivo::ui
