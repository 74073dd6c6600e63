// The commit: one walk over the laid-out tree that fills each element's state with what input
// needs between frames (transform, boxes, clip, flags, handlers) and builds the engine's hit
// list, Tab order with scopes, focus groups, web-view placements and the named elements.
#include <algorithm>

#include "kivo/ui/layout.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

namespace {

// The intersection of a with the clip, (left, top, 0, 0) when empty.
Rect clipTo(const Rect& a, const Rect& clip) {
  float l = std::max(a.X, clip.X), t = std::max(a.Y, clip.Y);
  float r = std::min(a.X + a.W, clip.X + clip.W), b = std::min(a.Y + a.H, clip.Y + clip.H);
  if (l >= r || t >= b) return Rect{l, t, 0, 0};
  return Rect{l, t, r - l, b - t};
}

}  // namespace

void engine::commit(node* root, float w, float h) {
  // The last frame's lists stay through this commit for kept subtrees to take their share
  // from; a frame whose place pass keeps no subtree where it was has none to take.
  commitAt = {0, 0, 0};
  if (!keepPlaces) {
    hits.clear();
    labels.clear();
    focusOrder.clear();
    focusScopes.clear();
  }
  posed.clear();
  webPlaces.clear();
  commitSpecial = 0;
  modal = modalLayer = 0;
  commitScope = focusScope{};
  commitPage = 0;
  groups.clear();
  reach = commitReach{};
  staleKept.clear();
  staleAround = 0;
  if (root != nullptr) commitElement(root, false, Rect{0, 0, w, h});
  hits.resize(commitAt[0]);
  labels.resize(commitAt[1]);
  focusOrder.resize(commitAt[2]);
  focusScopes.resize(commitAt[2]);
  if (root == nullptr) return;
  arrangeFocus();
  noteGroups();
}

namespace {

// Writes x at a commit list's cursor, over an entry the last frame left there.
template <class T>
void put(std::vector<T>& v, size_t& at, T x) {
  if (at < v.size()) {
    v[at] = std::move(x);
  } else {
    v.push_back(std::move(x));
  }
  at++;
}

}  // namespace

void engine::addHit(hitRec h) { put(hits, commitAt[0], h); }

void engine::addLabel(uint64_t id, const std::string& text, Rect r) {
  // Written into the entry the last frame left at the cursor, which mostly names the same
  // element with the same text: a long name is then neither copied nor allocated again.
  size_t& at = commitAt[1];
  if (at < labels.size()) {
    labelRec& l = labels[at];
    l.id = id;
    if (l.text != text) l.text.assign(text);
    l.r = r;
  } else {
    labels.push_back(labelRec{id, text, r});
  }
  at++;
}

void engine::addFocus(uint64_t id) {
  size_t at = commitAt[2];
  put(focusScopes, at, commitScope);
  put(focusOrder, commitAt[2], id);
}

void engine::commitElement(node* n, bool hidden, Rect clip) {
  if (n->kind == kindText && n->first != nullptr && (n->parent == nullptr || n->parent->kind != kindText)) {
    placeInline(*this, n);
  }
  focusScope savedScope = commitScope;
  uint64_t savedPage = commitPage;
  enterScope(n);
  state* st = n->st;
  if (st == nullptr) {
    commitScope = savedScope;
    commitPage = savedPage;
    return;
  }
  st->page = commitPage;
  if ((n->flags & flagPageRoot) != 0) commitPage = n->id;
  if (n->poseSet) samplePose(n);

  scene::Affine world = n->transformAt(n->x, n->y);
  bool overlayRoot = c.overlay == n;
  if (n->parent != nullptr && !overlayRoot) world = n->parent->world.Mul(world);
  n->world = world;
  st->world = world;

  st->clips = (n->flags & flagsClipOrScroll) != 0;
  if (st->clips) {
    auto [r, radii] = n->clipRect();
    st->clipRect = r;
    st->clipRadii = radii;
  }
  st->x = n->x;
  st->y = n->y;
  st->w = n->w;
  st->h = n->h;
  st->parent = n->parent != nullptr ? n->parent->id : 0;
  st->flags = n->flags;
  st->rtl = n->rtl();
  st->anchor = n->popover != nullptr ? n->popover->id : 0;
  if (n->parent != nullptr && n->parent->st != nullptr && (n->parent->st->flags & flagDisabled) != 0) {
    st->flags |= flagDisabled;
  }
  st->cursor = n->cursor;
  st->tip = n->tip;
  st->webView = n->webView;
  st->role = n->role;
  st->input = n->rare().inputFn;
  st->caret = n->caret;
  st->takesText = n->takesText;
  st->noIME = n->noIME;
  st->copyData = n->rare().copyData;
  commitTextClient(n);
  if (st->cursor == 0 && ((n->flags & flagEditable) != 0 || ((n->flags & flagSelectable) != 0 && hasEditor(st)))) {
    st->cursor = 3;
  }

  Rect box{n->x, n->y, n->w, n->h};
  const Rect seen = transformRect(world, box);
  Rect vis = clipTo(seen, clip);
  reach.bottom = std::max(reach.bottom, seen.Y + seen.H);
  if (world.Set) reach.transformed = true;
  st->vx = vis.X;
  st->vy = vis.Y;
  st->vw = vis.W;
  st->vh = vis.H;
  st->cx = n->x + n->pad[3] + n->border[3];
  st->cy = n->y + n->pad[0] + n->border[0];
  st->cw = std::max(0.0f, n->w - n->pad[1] - n->pad[3] - n->border[1] - n->border[3]);
  st->ch = std::max(0.0f, n->h - n->pad[0] - n->pad[2] - n->border[0] - n->border[2]);
  if (n->scrolls()) {
    st->contentW = n->contentW;
    st->contentH = n->contentH;
    st->barInset = n->barInset;
  }

  bool isHidden = hidden || (n->flags & (flagHidden | flagGhost)) != 0 || (n->backface && n->transform.facesAway());
  if (isHidden) {
    st->vw = st->vh = 0;
    if (focused == n->id) focused = 0;
  }
  if (n->webView) noteWebView(n, isHidden, clip);

  bool isInline = n->parent != nullptr && n->parent->kind == kindText;
  if ((n->flags & flagPassThrough) == 0 && !isHidden) {
    if (isInline) {
      for (const Rect& f : n->frags) {
        addHit(hitRec{st, f, n->flags});
        reach.bottom = std::max(reach.bottom, f.Y + f.H);
      }
    } else {
      addHit(hitRec{st, box, n->flags});
    }
  }

  if (!isHidden) {
    // The name is read where it lies: a text's own can be a megabyte reply.
    const std::string* name = &n->label;
    if (name->empty() && n->nameFrom != nullptr) {
      name = &n->nameFrom->label;
      if (name->empty() && n->nameFrom->kind == kindText) name = &n->nameFrom->text;
    }
    if (name->empty() && n->kind == kindText) name = &n->text;
    if (!name->empty() || n->kind == kindText) {
      if (isInline) {
        constexpr uint32_t kInlineFlags = 0x1 | 0x2 | 0x4 | 0x8 | 0x400 | 0x1000 | 0x20000;
        if (!n->frags.empty() && (!n->label.empty() || (n->flags & kInlineFlags) != 0)) {
          const Rect f = transformRect(world, n->frags.front());
          reach.bottom = std::max(reach.bottom, f.Y + f.H);
          addLabel(n->id, *name, clipTo(f, clip));
        }
      } else if (!name->empty()) {
        addLabel(n->id, *name, vis);
      }
    }
  }

  // What a kept subtree's commit could not carry over from the last frame.
  if ((n->flags & (flagModal | flagPageRoot)) != 0 || n->focusGroup != 0 || n->popover != nullptr || n->webView ||
      n->poseSet || (isHidden && (n->flags & flagFocusable) != 0))
    commitSpecial++;

  const bool keeps = n->memo != nullptr && keepPlaces;  // a kept subtree's share is noted or carried over
  const bool disabled = (keeps || (n->flags & flagFocusable) != 0) && disabledUp(n);
  if ((n->flags & flagFocusable) != 0 && !isHidden && !disabled) {
    addFocus(n->id);
    // The chosen member of a group opens it: a checked radio button or tab, or the chosen
    // item of a list whose rows are the group (the open chat of a sidebar).
    if (commitScope.group != 0 && n->checked == 2 && (n->role == 7 || n->role == 20 || n->role == 29)) {
      auto it = groups.find(commitScope.group);
      if (it != groups.end() && it->second.checked == 0) it->second.checked = n->id;
    }
  }

  Rect childClip = clip;
  if (n->clips()) {
    auto [r, radii] = n->clipRect();
    (void)radii;
    childClip = clipTo(transformRect(world, r), clip);
  }
  const std::array<size_t, 3> from = commitAt;
  if (keeps) {
    commitReach carried;
    if (memoCommitKept(n, childClip, isHidden, disabled, carried)) {
      if (carried.stale) staleKept.push_back(staleShare{n, from, childClip, commitScope, commitPage});
      reach.add(carried);
      commitScope = savedScope;
      commitPage = savedPage;
      return;
    }
  }
  const int64_t special = commitSpecial;
  const commitReach outer = reach;
  // Kept subtrees inside one carried over while it moved keep that frame's places when they
  // are carried over now.
  const bool stale = keeps && memoStale(n);
  if (keeps) reach = commitReach{};
  if (stale) staleAround++;
  commitChildren(n, isHidden, childClip);
  if (stale) staleAround--;
  if (keeps) {
    memoCommitted(n, childClip, isHidden, disabled, commitSpecial == special, from, reach);
    reach.add(outer);
  }
  commitScope = savedScope;
  commitPage = savedPage;
}

void engine::commitChildren(node* n, bool hidden, Rect clip) {
  if (n->memo != nullptr) memoSettle(n);  // a kept subtree the place pass moved is placed now
  for (node* ch = n->first; ch != nullptr; ch = ch->next) {
    if ((ch->flags & flagOutOfFlow) == 0) commitElement(ch, hidden, clip);
  }
  for (node* ch = n->first; ch != nullptr; ch = ch->next) {
    if ((ch->flags & flagOutOfFlow) != 0) commitElement(ch, hidden, clip);
  }
}

bool engine::commitShifts(node* n, bool above, const Rect& box, float bottom, bool sameLayout, const Rect& clip) {
  // Only the place moved, along the clip's side, and nothing reads the states' places between
  // frames: no screen reader walks the tree, no press or drag holds an element.
  if (!above || !sameLayout || access || n->world.Set || pressed != nullptr || scrollDrag.st != nullptr || drag)
    return false;
  if (n->x != box.X || n->w != box.W || n->h != box.H) return false;
  // Still wholly above the clip, with a pixel to spare for the rounding of the places that
  // the layout computed afresh.
  if (!(n->y + bottom + 1 <= clip.Y)) return false;
  // The paint must leave the subtree out as well: its inline fragments keep the last walk's
  // places. Its reach is noted as paint takes it (paint_keep.cpp).
  auto it = keptPaint.find(n->id);
  if (it == keptPaint.end()) return false;
  const paintReach& r = it->second.reach;
  const uint64_t textGen = text != nullptr ? text->Generation() : 0;
  if (!r.set || !r.sure || r.made != memoMade(n) || r.textGen != textGen || r.w != n->w || r.h != n->h ||
      r.scale != painted[2])
    return false;
  return n->y + r.bottom + 1 <= clip.Y;
}

void engine::settleKept() {
  if (c.root != nullptr) memoSettleAll(c.root);
  if (staleKept.empty()) return;
  const std::array<size_t, 3> at = commitAt;
  const focusScope scope = commitScope;
  const uint64_t page = commitPage;
  const int64_t special = commitSpecial;
  const commitReach r = reach;
  settling = true;
  for (const staleShare& s : staleKept) {
    // The share is where this frame's commit carried it: the walk writes the same entries
    // over it, with this frame's places.
    commitAt = s.at;
    commitScope = s.scope;
    commitPage = s.page;
    commitChildren(s.n, false, s.clip);
  }
  settling = false;
  staleKept.clear();
  commitAt = at;
  commitScope = scope;
  commitPage = page;
  commitSpecial = special;
  reach = r;
}

}  // namespace kivo::ui
