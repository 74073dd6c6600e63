// What a window shows beyond its pixels, in a form two windows can be compared by: the tests
// that hold a window keeping subtrees between frames against one opened on the same state.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kivo/ui/editor.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui::testing {

// Every reading of the clock is a second after the last: a glide or flight that a frame starts
// is over by the next frame, whatever the speed of the machine.
inline std::function<Time()> steppingClock(Time& now) {
  return [&now] { return now += std::chrono::seconds(1); };
}

// Every element in tree order with its placed box, text and committed state.
inline std::string placedTree(const node* n) {
  std::string out;
  for (; n != nullptr; n = n->next) {
    out += std::to_string(n->id) + " " + std::to_string(n->kind) + " " + std::to_string(n->x) + "," +
           std::to_string(n->y) + " " + std::to_string(n->w) + "x" + std::to_string(n->h) + " \"" + n->text + "\"";
    if (const state* st = n->st; st != nullptr) {
      out += " st " + std::to_string(st->x) + "," + std::to_string(st->y) + " " + std::to_string(st->w) + "x" +
             std::to_string(st->h) + " vis " + std::to_string(st->vx) + "," + std::to_string(st->vy) + " " +
             std::to_string(st->vw) + "x" + std::to_string(st->vh) + " flags " + std::to_string(st->flags);
    }
    out += "\n" + placedTree(n->first);
  }
  return out;
}

inline std::vector<std::pair<uint64_t, std::array<float, 4>>> hitsOf(const engine& e) {
  std::vector<std::pair<uint64_t, std::array<float, 4>>> out;
  for (const hitRec& h : e.hits) out.push_back({h.st->id, {h.r.X, h.r.Y, h.r.W, h.r.H}});
  return out;
}

// The states the last frame left behind without having seen them in its last pass: none, once
// its elements' states are pruned.
inline size_t unseenStates(const engine& e) {
  size_t n = 0;
  for (const auto& [id, st] : e.states) n += e.stateSeen(st.get()) ? 0 : 1;
  return n;
}

// The elements that have states, in order.
inline std::vector<uint64_t> stateIDs(const engine& e) {
  std::vector<uint64_t> out;
  for (const auto& [id, st] : e.states) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

// The states holding input for a pass they were not given at its end: seen in the last pass and
// still holding any, or holding some without being held for the pass that sees them next.
inline size_t inputLeftOver(const engine& e) {
  size_t n = 0;
  for (const auto& [id, st] : e.states) {
    const bool holds = st->clicks != 0 || st->rightClicks != 0 || st->doubleClicks != 0 || st->pressPending ||
                       st->dragX != 0 || st->dragY != 0 || st->released || !st->dropped.empty() || st->hasDropped ||
                       st->dataDropped.has_value();
    const bool seen = e.stateSeen(st.get());
    n += holds && (seen || !st->inputHeld) ? 1 : 0;
  }
  return n;
}

// The selectable texts of the frame in tree order, each with its scope and what its editor
// holds.
inline std::vector<std::tuple<uint64_t, uint64_t, std::string>> selectableOf(const engine& e) {
  std::vector<std::tuple<uint64_t, uint64_t, std::string>> out;
  for (const state* st : e.texts) out.push_back({st->id, st->textScope, st->editor ? st->editor->source : ""});
  return out;
}

inline std::vector<std::pair<std::string, std::array<float, 4>>> labelsOf(const engine& e) {
  std::vector<std::pair<std::string, std::array<float, 4>>> out;
  for (const labelRec& l : e.labels) out.push_back({l.text, {l.r.X, l.r.Y, l.r.W, l.r.H}});
  return out;
}

// The elements a press would reach at each of a grid of points over the window (every step
// pixels, from an offset that falls between whole pixels), innermost first.
inline std::vector<std::vector<uint64_t>> hitChainsOf(engine& e, float step = 13) {
  std::vector<std::vector<uint64_t>> out;
  std::vector<uint64_t> chain;
  for (float y = 0.5f; y < e.windowH; y += step) {
    for (float x = 0.25f; x < e.windowW; x += step) {
      e.hitChain(x, y, chain);
      out.push_back(chain);
    }
  }
  return out;
}

// What copying the whole of each selectable scope would take: every scope's texts selected from
// the first to the last, as Select All does. The window's own selection is left as it was.
inline std::vector<std::vector<SelectedText>> wholeSelectionsOf(engine& e) {
  std::vector<std::vector<SelectedText>> out;
  const textSelection was = e.selection;
  std::vector<uint64_t> scopes;
  for (state* st : e.texts) {
    if (st->textScope == 0 || std::find(scopes.begin(), scopes.end(), st->textScope) != scopes.end()) continue;
    scopes.push_back(st->textScope);
    e.textSelectionCommand(st, "selectAll");
    out.push_back(e.selectedTexts(st->textScope));
  }
  e.selection = was;
  return out;
}

// Where each collected text's editor is not what a sync visiting every text would leave: the
// selection's share in the texts it spans, nothing in every other text of a scope. Empty when
// all are.
inline std::string unsyncedEditors(engine& e) {
  std::string out;
  // The ends' places, found afresh.
  auto place = [&](uint64_t id) {
    for (size_t i = 0; i < e.texts.size(); i++)
      if (e.texts[i]->id == id && e.texts[i]->textScope == e.selection.scope) return static_cast<int64_t>(i);
    return int64_t{-1};
  };
  const textSelection& sel = e.selection;
  int64_t from = place(sel.anchor.id), to = place(sel.caret.id);
  textPoint start = sel.anchor, end = sel.caret;
  if (from > to || (from == to && sel.anchor.at > sel.caret.at)) {
    std::swap(from, to);
    std::swap(start, end);
  }
  const bool b = sel.scope != 0 && from >= 0 && to >= 0;
  for (size_t i = 0; i < e.texts.size(); i++) {
    const state* st = e.texts[i];
    const editor* ed = st->editor.get();
    if (st->textScope == 0 || ed == nullptr) continue;
    int64_t anchor = 0, caret = 0;
    const int64_t at = static_cast<int64_t>(i);
    if (b && st->textScope == sel.scope && from <= at && at <= to) {
      anchor = at == from ? std::min(start.at, ed->buf.n) : 0;
      caret = at == to ? std::min(end.at, ed->buf.n) : ed->buf.n;
    }
    if (ed->anchor != anchor || ed->caret != caret || ed->visualSelection || !ed->selected.empty())
      out += "text " + std::to_string(st->id) + " holds " + std::to_string(ed->anchor) + ".." +
             std::to_string(ed->caret) + (ed->visualSelection ? " visual" : "") + ", not " +
             std::to_string(anchor) + ".." + std::to_string(caret) + "\n";
  }
  return out;
}

// What the commits of two windows gave input, screen readers and copying is the same: what a
// press reaches anywhere, the labels, the focus order, the whole of every selectable scope, and
// each window's text editors hold their shares of its selection.
// Then, with the states of kept subtrees carried over while they moved brought up to date in
// both, every element's place and state and the hit boxes.
inline void expectCommittedAlike(Tester& a, Tester& b) {
  ASSERT_EQ(hitChainsOf(a.rt()), hitChainsOf(b.rt()));
  ASSERT_EQ(labelsOf(a.rt()), labelsOf(b.rt()));
  ASSERT_EQ(a.rt().focusOrder, b.rt().focusOrder);
  ASSERT_EQ(wholeSelectionsOf(a.rt()), wholeSelectionsOf(b.rt()));
  ASSERT_EQ(unsyncedEditors(a.rt()), "");
  ASSERT_EQ(unsyncedEditors(b.rt()), "");
  a.rt().settleKept();
  b.rt().settleKept();
  ASSERT_EQ(placedTree(a.rt().c.root), placedTree(b.rt().c.root));
  ASSERT_EQ(hitsOf(a.rt()), hitsOf(b.rt()));
}

// The scroll areas of the last frame's scene: the boxes whose pixels the renderer may move, and
// the ops each holds.
inline std::vector<std::tuple<uint64_t, float, float, int32_t, int32_t>> scrollAreasOf(const engine& e) {
  std::vector<std::tuple<uint64_t, float, float, int32_t, int32_t>> out;
  for (const scene::ScrollArea& a : e.scene.Scrolls) out.push_back({a.ID, a.X, a.Y, a.Start, a.End});
  return out;
}

// The accessibility tree as assistive technology reads it: IDs, names, boxes.
inline std::vector<std::tuple<uint64_t, int64_t, std::string, std::array<double, 4>>> accessOf(Tester& t) {
  std::vector<std::tuple<uint64_t, int64_t, std::string, std::array<double, 4>>> out;
  for (const accessNode& n : t.Access().Nodes) out.push_back({n.ID, n.Parent, n.Label, n.Bounds});
  return out;
}

// The stamps of a window's glyph runs over its frames: every run of a stamp holds the glyphs
// the stamp's first run held, but for one whole number added to every Y, and its glyphs are
// untransformed with whole Ys (the promise of scene::Op::Stamp, on which the retained renderer
// compares runs by their first glyphs). check says how a scene breaks that, or nothing.
struct stampLedger {
  std::map<uint64_t, std::vector<scene::Glyph>> seen;
  uint64_t repeated = 0;  // runs whose stamp an earlier run had

  std::string check(const scene::Scene& s) {
    for (size_t i = 0; i < s.Ops.size(); i++) {
      const scene::Op& op = s.Ops[i];
      if (op.Stamp == 0) continue;
      const std::string at = "op " + std::to_string(i) + " stamp " + std::to_string(op.Stamp) + ": ";
      if (op.Kind != scene::Kind::Glyphs || op.Start < 0 || op.End <= op.Start ||
          static_cast<size_t>(op.End) > s.Glyphs.size())
        return at + "not a run of glyphs";
      std::vector<scene::Glyph> run(s.Glyphs.begin() + op.Start, s.Glyphs.begin() + op.End);
      for (const scene::Glyph& g : run)
        if (g.Transform.Set || !(std::fabs(g.Y) < 4194304) || std::floor(g.Y) != g.Y)
          return at + "a transformed glyph or one off whole pixels";
      auto [it, fresh] = seen.try_emplace(op.Stamp, run);
      if (fresh) continue;
      repeated++;
      const std::vector<scene::Glyph>& was = it->second;
      if (was.size() != run.size()) return at + "other glyphs";
      const float dy = run[0].Y - was[0].Y;
      for (size_t k = 0; k < run.size(); k++) {
        const scene::Glyph &a = was[k], &b = run[k];
        if (!(a.X == b.X && a.Y + dy == b.Y && a.W == b.W && a.H == b.H && a.U == b.U && a.V == b.V &&
              a.UW == b.UW && a.VH == b.VH && a.Color == b.Color && a.Wide == b.Wide && a.Colored == b.Colored &&
              a.Subpixel == b.Subpixel && a.Thin == b.Thin))
          return at + "glyph " + std::to_string(k) + " differs";
      }
    }
    return {};
  }
};

}  // namespace kivo::ui::testing
