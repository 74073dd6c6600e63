// Memoised subtrees: kept while nothing their builder reads changed, built again as soon as
// anything did, and indistinguishable from a fresh build to input, layout and assistive
// technology.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kivo/internal/platform/platform.h"
#include "kivo/ui/api.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/keptfresh_test.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/textinput.h"

namespace kivo::ui {
namespace {

using kivo::ui::testing::accessOf;
using kivo::ui::testing::expectCommittedAlike;
using kivo::ui::testing::hitsOf;
using kivo::ui::testing::labelsOf;
using kivo::ui::testing::placedTree;
using kivo::ui::testing::selectableOf;
using kivo::ui::testing::unseenStates;
using kivo::ui::testing::stateIDs;
using kivo::ui::testing::steppingClock;

// A controller the memoised row reads and reports clicks to.
struct rowModel {
  std::string text = "hello";
  uint64_t revision = 1;
  int clicks = 0;
};

// What the view around the row reads: knobs of everything a memoised subtree inherits.
struct surroundings {
  float fontSize = 14;
  Color color;         // the text colour around the row, when set
  std::string family;  // the font family around the row, when set
  std::string features;  // font features around the row, when set
  std::shared_ptr<Theme> theme;  // set by the view in every pass, when there is one
  bool focusOther = false;
  int before = 0;  // boxes built ahead of the memoised row, which shift its nodes in the arena
  std::function<void(const Context&)> extra;  // more children inside the memoised row
  bool nested = false;  // the row sits inside one more memoised element of the same revision
};

struct memoFixture {
  rowModel model;
  surroundings around;
  int builds = 0;
  Tester t;

  explicit memoFixture(bool nested = false)
      : around{.nested = nested},
        t(
            [this](const Context& c) {
              if (around.theme) SetTheme(c, *around.theme);
              Element outer = Box(c).FontSize(around.fontSize).Padding({10});
              if (around.color.A != 0) outer.TextColor(around.color);
              if (!around.family.empty()) outer.Font(around.family);
              if (!around.features.empty()) outer.FontFeatures({around.features});
              outer.Children([&] {
                Box(c).Children([&] {
                  for (int i = 0; i < around.before; i++) Box(c);
                });
                auto row = [&] {
                  Memo(c, model.revision, [&] {
                    builds++;
                    Row(c).Children([&] {
                      Text(c, model.text);
                      rowModel* m = &model;
                      Element tap = Box(c).Grow(1).Height(20).Label("tap").OnClick([m] { m->clicks++; });
                      if (tap.Hovered()) Text(c, "hovering");
                      ScrollHorizontal(c).Width(50).Height(20).Label("strip").Children(
                          [&] { Box(c).Width(400).Height(20); });
                      if (around.extra) around.extra(c);
                    });
                  });
                };
                if (around.nested)
                  Memo(c, model.revision, row);
                else
                  row();
                Box(c).Height(20).Label("other").Focusable();
                if (around.focusOther) Box(c).Height(20).Label("grab").Focus();
              });
            },
            400, 200) {}

  // Frames until the engine asks for no more.
  void settle() { t.settle(); }
};

TEST(Memo, KeepsChildrenLayoutAndNamesWhileNothingChanged) {
  memoFixture f;
  auto access = accessOf(f.t);  // turning assistive technology on is input: one more build
  f.settle();
  int built = f.builds;
  auto names = labelsOf(f.t.rt());
  for (int i = 0; i < 4; i++) {
    f.t.rt().requestFrame();
    f.t.Frame();
  }
  EXPECT_EQ(f.builds, built);
  EXPECT_TRUE(f.t.HasText("hello"));
  EXPECT_EQ(labelsOf(f.t.rt()), names);
  EXPECT_EQ(accessOf(f.t), access);

  // A new revision builds again and shows what the builder builds now.
  f.model.text = "changed";
  f.model.revision++;
  f.t.rt().requestFrame();
  f.t.Frame();
  EXPECT_EQ(f.builds, built + 1);
  EXPECT_TRUE(f.t.HasText("changed"));
  EXPECT_FALSE(f.t.HasText("hello"));
}

TEST(Memo, BuildsAgainWhenAnythingItReadsChanges) {
  struct change {
    std::string name;
    std::function<void(memoFixture&)> apply;
  };
  const std::vector<change> changes = {
      {"theme", [](memoFixture& f) { f.t.SetDark(true); }},
      {"inherited text style", [](memoFixture& f) { f.around.fontSize = 20; }},
      {"inherited text colour", [](memoFixture& f) { f.around.color = Color{200, 10, 10, 255}; }},
      {"inherited font family", [](memoFixture& f) { f.around.family = "Serif"; }},
      {"inherited font features", [](memoFixture& f) { f.around.features = "tnum"; }},
      // The view sets its theme in every pass, over the default one: one colour of it changes,
      // then it goes back to the value of the frame before (whose name the context still has).
      {"a colour of the view's theme",
       [](memoFixture& f) {
         Theme t = LightTheme();
         t.Accent = Color{1, 2, 3, 255};
         f.around.theme = std::make_shared<Theme>(t);
         f.t.Frame();
         f.t.Frame();
         const int before = f.builds;
         t.Accent = Color{1, 2, 4, 255};
         *f.around.theme = t;
         f.t.Frame();
         f.t.Frame();
         EXPECT_GT(f.builds, before);
         const int again = f.builds;
         t.Accent = Color{1, 2, 3, 255};
         *f.around.theme = t;
         f.t.Frame();
         f.t.Frame();
         EXPECT_GT(f.builds, again);
       }},
      {"text scale",
       [](memoFixture& f) {
         f.t.host().prefs.TextScale = 1.5;
         f.t.rt().prefsKnown = false;
       }},
      {"locale", [](memoFixture& f) { f.t.host().lang = "de-DE"; }},
      {"direction", [](memoFixture& f) { f.t.host().rtl = true; }},
      {"hover inside",
       [](memoFixture& f) {
         auto tap = f.t.Find("tap");
         ASSERT_TRUE(tap.has_value());
         f.t.Move(tap->X + 5, tap->Y + 5);
       }},
      {"focus moved by another element", [](memoFixture& f) { f.around.focusOther = true; }},
      {"scroll offset inside", [](memoFixture& f) {
         auto strip = f.t.Find("strip");
         ASSERT_TRUE(strip.has_value());
         // The pointer is already there, so only the offset moves.
         f.t.Move(strip->X + 10, strip->Y + 10);
         f.settle();
         int before = f.builds;
         // Either way, as the strip starts at one end.
         f.t.Wheel(strip->X + 10, strip->Y + 10, 120, 0);
         f.t.Frame();
         f.t.Wheel(strip->X + 10, strip->Y + 10, -120, 0);
         f.t.Frame();
         EXPECT_GT(f.builds, before);
       }},
  };
  // Alone, and inside a memoised element that must notice what its kept children read.
  for (bool nested : {false, true}) {
    for (const change& ch : changes) {
      SCOPED_TRACE(ch.name + (nested ? ", nested" : ""));
      memoFixture f(nested);
      f.settle();
      int built = f.builds;
      ch.apply(f);
      // Two frames: a change made by an element built after the memoised one shows in the next.
      f.t.Frame();
      f.t.Frame();
      EXPECT_GT(f.builds, built);
    }
  }
}

TEST(Memo, PointerAndWheelElsewhereKeepTheChildren) {
  memoFixture f;
  f.settle();
  int built = f.builds;
  f.t.Move(200, 190);
  f.settle();
  f.t.Wheel(200, 190, 0, 120);
  f.settle();
  EXPECT_EQ(f.builds, built);
  // Hover reaching an element inside that asked for it builds again and shows it.
  auto tap = f.t.Find("tap");
  ASSERT_TRUE(tap.has_value());
  f.t.Move(tap->X + 5, tap->Y + 5);
  f.settle();
  EXPECT_EQ(f.builds, built + 1);
  EXPECT_TRUE(f.t.HasText("hovering"));
}

// A large kept subtree lands at another place in the arena each frame, as more or fewer
// elements come before it: it keeps its names, boxes, callbacks and accessible tree.
TEST(Memo, ALargeKeptSubtreeShiftedInTheArenaStaysWhole) {
  memoFixture f;
  f.around.extra = [](const Context& c) {
    Column(c).Label("many").Children([&] {
      for (int i = 0; i < 150; i++) Box(c).Height(1).Label("item " + std::to_string(i));
    });
  };
  f.model.revision++;
  auto access = accessOf(f.t);
  f.settle();
  for (int before : {1, 31, 32, 33, 64, 5, 0, 97}) {
    SCOPED_TRACE(before);
    const int built = f.builds;
    const auto names = labelsOf(f.t.rt());
    f.around.before = before;
    f.t.rt().requestFrame();
    f.t.Frame();
    f.t.rt().requestFrame();
    f.t.Frame();
    EXPECT_EQ(f.builds, built);
    EXPECT_EQ(labelsOf(f.t.rt()), names);
    EXPECT_EQ(accessOf(f.t), access);
    ASSERT_TRUE(f.t.HasText("item 149"));
    const int clicks = f.model.clicks;
    ASSERT_TRUE(f.t.Click("tap"));
    EXPECT_EQ(f.model.clicks, clicks + 1);
    f.t.Move(200, 195);
    f.settle();
    access = accessOf(f.t);
  }
}

// The last frame's tree stays whole through a frame that keeps subtrees: a second pass (a
// click was taken) that builds more elements than the first does not write over the nodes of an
// element leaving in it, which its exit draws from.
TEST(Memo, ALeavingElementKeepsItsNodesThroughASecondPassThatBuildsMore) {
  bool shown = true;
  int more = 0;
  Tester t(
      [&](const Context& c) {
        Memo(c, 1, [&] { Text(c, "kept"); });
        for (int i = 0; i < more; i++) Box(c).Size(4, 4);
        if (Box(c).Size(40, 20).Label("go").Clicked()) {
          shown = false;
          more = 24;
        }
        if (!shown) return;
        ElementTransition tr;
        tr.Duration = std::chrono::milliseconds(200);
        Motion out;
        out.Opacity = 0;
        tr.Exit = std::make_shared<const Motion>(out);
        Row(c).Size(120, 30).Transition(tr).Children([&] { Text(c, "leaving"); });
      },
      300, 200);
  t.settle();
  ASSERT_TRUE(t.HasText("leaving"));
  ASSERT_TRUE(t.Click("go"));
  ASSERT_FALSE(shown);
  // The ghost of the row that left holds its text, at its size.
  const node* ghost = nullptr;
  for (const node* n = t.rt().c.root->first; n != nullptr; n = n->next)
    if ((n->flags & flagGhost) != 0) ghost = n;
  ASSERT_NE(ghost, nullptr);
  EXPECT_EQ(ghost->w, 120);
  EXPECT_EQ(ghost->h, 30);
  ASSERT_NE(ghost->first, nullptr);
  EXPECT_EQ(ghost->first->text, "leaving");
}

// A node inside that takes its name from the memoised element keeps taking it from the element
// of each pass, as the tree moves and its commit walks the kept nodes again.
TEST(Memo, AKeptNodeNamedAfterItsMemoisedElementFollowsIt) {
  int boxes = 1, builds = 0;
  Tester t(
      [&](const Context& c) {
        Column(c).Children([&] {
          for (int i = 0; i < boxes; i++) Box(c).Height(10).Label("box");
          c.Key(anyKey("kept"));
          Memo(c, 1, [&] {
            builds++;
            Element named = Box(c).Size(20, 20);
            if (node* n = named.resolve(); n != nullptr) n->nameFrom = n->parent;
          }).Label("kept name");
        });
      },
      200, 200);
  t.settle();
  for (int frame = 0; frame < 6; frame++) {
    boxes = 1 + frame % 3;
    t.rt().requestFrame();
    t.Frame();
    int named = 0;
    for (const auto& [name, box] : labelsOf(t.rt())) named += name == "kept name" ? 1 : 0;
    EXPECT_EQ(named, 2) << "frame " << frame;  // the element and the node named after it
  }
  EXPECT_EQ(builds, 1);
}

TEST(Memo, WindowWidthLaysKeptChildrenOutAgain) {
  memoFixture f;
  f.settle();
  int built = f.builds;
  auto before = f.t.Find("tap");
  ASSERT_TRUE(before.has_value());
  f.t.SetSize(600, 200);
  f.t.Frame();
  auto after = f.t.Find("tap");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(f.builds, built);
  EXPECT_FLOAT_EQ(after->W, before->W + 200);
  // And back: the kept layout is not the one of the wider window.
  f.t.SetSize(400, 200);
  f.t.Frame();
  EXPECT_FLOAT_EQ(f.t.Find("tap")->W, before->W);
}

TEST(Memo, CallbacksOfKeptChildrenStillRun) {
  memoFixture f;
  f.settle();
  for (int round = 1; round <= 3; round++) {
    for (int i = 0; i < 3; i++) {
      f.t.rt().requestFrame();
      f.t.Frame();
    }
    ASSERT_TRUE(f.t.Click("tap"));
    f.settle();
    EXPECT_EQ(f.model.clicks, round);
  }
}

// A tip waits for the pointer to rest: the frame after the wait must build the tip even though
// nothing else changed since the hover.
TEST(Memo, ATipInsideShowsAfterItsDelay) {
  memoFixture f;
  Time now = std::chrono::steady_clock::now();
  f.t.rt().clock = [&now] { return now; };
  f.around.extra = [](const Context& c) { Box(c).Size(40, 20).Label("tipped").Tooltip("The tip"); };
  f.model.revision++;
  f.settle();
  auto tipped = f.t.Find("tipped");
  ASSERT_TRUE(tipped.has_value());
  f.t.Move(tipped->X + 5, tipped->Y + 5);
  f.settle();
  EXPECT_FALSE(f.t.HasText("The tip"));
  now += std::chrono::seconds(2);
  f.t.rt().requestFrame();
  f.settle();
  EXPECT_TRUE(f.t.HasText("The tip"));
}

TEST(Memo, SubtreesWithPerPassRegistrationsAreBuiltEveryFrame) {
  struct unfit {
    std::string name;
    std::function<void(const Context&)> extra;
  };
  auto value = std::make_shared<std::string>("typed");
  const std::vector<unfit> cases = {
      {"text field", [value](const Context& c) { TextInput(c, value.get()); }},
      {"timer", [](const Context& c) { After(c, std::chrono::hours(1)); }},
  };
  for (const unfit& u : cases) {
    SCOPED_TRACE(u.name);
    memoFixture f;
    f.around.extra = u.extra;
    f.model.revision++;
    f.settle();
    int built = f.builds;
    f.t.rt().requestFrame();
    f.t.Frame();
    EXPECT_EQ(f.builds, built + 1);
  }
}

// A tree of nested memoised elements under random changes: revisions of parts (with those of
// every part around them), window sizes, the width and height the tree may take, the inherited
// font size, theme, text scale, the elements built ahead of the tree, a translation and a
// disabled state around it, glides of the tree and of its outermost part (registered in every
// frame, as lists register theirs) and a shared-element flight that shows the tree, or its
// outermost part, where another element was. After every frame the kept window places, commits
// and exposes exactly what a window opened on the same state does.
// A reply that streams: the element around its finished parts is built again in every frame,
// the parts inside are kept and stay where they were placed; when the element is later kept
// itself and lands elsewhere, all of its nodes move with it.
TEST(Memo, PartsKeptInsideAnElementBuiltEveryFrameStayPlaced) {
  uint64_t outerRev = 1;
  int before = 0, keptBuilds = 0, freshBuilds = 0;
  auto viewOf = [&](int* builds) {
    return [&, builds](const Context& c) {
      Column(c).Padding({7}).Children([&] {
        Column(c).Children([&] {
          for (int i = 0; i < before; i++) Box(c).Height(3);
        });
        Memo(c, outerRev, [&] {
          Column(c).Padding({5}).Label("outer").Children([&] {
            Text(c, "head " + std::to_string(outerRev % 2));
            for (int k = 0; k < 3; k++) {
              Memo(c, 1 + static_cast<uint64_t>(k), [&] {
                (*builds)++;
                Column(c).Padding({4}).Gap(2).Label("part " + std::to_string(k)).Children([&] {
                  Text(c, "kept words " + std::to_string(k));
                  Box(c).Size(10, 10).Label("leaf").Focusable();
                });
              });
            }
          });
        });
      });
    };
  };
  Tester kept(viewOf(&keptBuilds), 300, 240);
  kept.settle();
  auto same = [&](const std::string& when) {
    SCOPED_TRACE(when);
    Tester fresh(viewOf(&freshBuilds), 300, 240);
    fresh.settle();
    EXPECT_EQ(placedTree(kept.rt().c.root), placedTree(fresh.rt().c.root));
    EXPECT_EQ(hitsOf(kept.rt()), hitsOf(fresh.rt()));
    EXPECT_EQ(labelsOf(kept.rt()), labelsOf(fresh.rt()));
    EXPECT_EQ(kept.rt().focusOrder, fresh.rt().focusOrder);
  };
  int built = 0;
  for (int frame = 0; frame < 3; frame++) {
    const auto counts = kept.rt().keptCounts;
    outerRev++;
    kept.rt().requestFrame();
    kept.Frame();
    same("the element around built again, frame " + std::to_string(frame));
    // From the second such frame on, the parts are kept (the first builds them again: their
    // records were left behind while the element around was kept), and neither placed nor
    // committed again.
    if (frame == 0) built = keptBuilds;
    if (frame > 0) {
      EXPECT_EQ(kept.rt().keptCounts.placed - counts.placed, 3u);
      EXPECT_EQ(kept.rt().keptCounts.committed - counts.committed, 3u);
    }
  }
  EXPECT_EQ(keptBuilds, built);
  for (int shift = 1; shift <= 2; shift++) {
    before = shift;
    kept.rt().requestFrame();
    kept.Frame();
    same("the element kept and moved down by " + std::to_string(shift * 3));
  }
  outerRev++;
  kept.rt().requestFrame();
  kept.Frame();
  before = 0;
  kept.rt().requestFrame();
  kept.Frame();
  same("built again, then kept and moved back up");
}

// An edit that reaches a text inside a kept subtree without any input event (a pick in its
// context menu) is carried out although the subtree is kept.
TEST(Memo, EditsQueuedOnAKeptTextWithoutInputAreCarriedOut) {
  int builds = 0;
  Tester t(
      [&](const Context& c) {
        Column(c).Padding({5}).Children([&] {
          Memo(c, 1, [&] {
            builds++;
            Text(c, "some kept words").Label("words").Selectable();
          });
          Box(c).Size(20, 20).Label("other").Focusable();
        });
      },
      300, 100);
  auto words = t.Find("words");
  auto other = t.Find("other");
  ASSERT_TRUE(words.has_value() && other.has_value());
  t.Click(words->X + 10, words->Y + 5, 1);
  t.settle();
  // The focus moves on while the menu is open: the text is not focused when the pick comes.
  t.Click(other->X + 5, other->Y + 5);
  t.settle();
  const int built = builds;
  const auto* menu = static_cast<const platform::Menu*>(t.host().popup.get());
  ASSERT_NE(menu, nullptr);
  int selectAll = 0;
  for (size_t i = 0; i < menu->Items.size(); i++)
    if (menu->Items[i]->Label == "Select All") selectAll = static_cast<int>(i) + 1;
  ASSERT_GT(selectAll, 0);
  ASSERT_EQ(t.rt().texts.size(), 1u);
  state* st = t.rt().texts[0];
  ASSERT_TRUE(st->editor);
  t.host().popupChosen(selectAll);
  t.settle();
  EXPECT_EQ(builds, built);  // kept all along
  EXPECT_TRUE(st->editor->queue.empty());
  EXPECT_EQ(st->editor->selection(), (std::pair<int64_t, int64_t>{0, 15}));
}

struct randomPart {
  uint64_t revision = 1;
  int parent = -1;
  std::string text;
  bool row = false, wrap = false;
  float pad = 0, gap = 0;
  float minPercent = 0;  // a minimum height in percent of the reference (0: none)
  float width = 0;       // a fixed width (0: automatic)
  bool focusable = false, clip = false;
  bool unselectable = false;  // its texts stay out of the selection around
  bool gone = false;          // left out by its parent, with the parts inside it
};

struct randomTree {
  std::vector<randomPart> parts;
  float fontSize = 14, maxWidth = 0, boxHeight = 200;
  float shift = 0;        // a translation of everything: boxes stay, the world moves
  bool disabled = false;  // of everything: focus order and states change, boxes stay
  bool selectable = false;  // of everything: the texts join one selection, boxes stay
  int before = 0, beside = 0;
  int texts = 0;  // texts before the tree: its selectable texts come earlier or later in the list
  bool glide = true;  // the tree's row and outermost part glide to where they are laid out
  bool fixed = false;  // the outermost part has a width of its own too: a flight may not resize it
  // Which element takes the flight's key: 0 none, 1 a row of the tree's size below it, 2 a small
  // box above it, 3 the tree's row, 4 the outermost part. Handing the key on flies the element
  // that takes it from the box of the one that had it: of the same size, or another.
  int flight = 0;
  std::vector<int> builds;

  // The glide and the flight's key of element `which` (as numbered for `flight`).
  void move(Element& e, int which) const {
    if (!glide && flight != which) return;
    ElementTransition t;
    t.Duration = std::chrono::milliseconds(140);
    t.Position = t.Size = glide;
    if (flight == which) t.Match = "flight";
    e.Transition(t);
  }

  // salt, when not 0, moves every revision: nothing is kept.
  void build(const Context& c, int i, uint64_t salt) {
    randomPart& p = parts[static_cast<size_t>(i)];
    Element kept = Memo(c, p.revision + (uint64_t(i) << 24) + (salt << 32), [&] {
      builds[static_cast<size_t>(i)]++;
      Element b = p.row ? Row(c) : Column(c);
      b.Padding({p.pad}).Gap(p.gap).Label("part " + std::to_string(i));
      if (p.wrap) b.Wrap();
      if (p.width > 0) b.Width(p.width);
      if (p.focusable) b.Focusable();
      if (p.unselectable) b.Unselectable();
      if (p.clip) b.Clip().MaxHeight(60);
      if (node* n = b.resolve(); n != nullptr && p.minPercent > 0) n->minH = length{p.minPercent, lengthPercent};
      b.Children([&] {
        Text(c, p.text);
        for (size_t k = 0; k < parts.size(); k++)
          if (parts[k].parent == i && !parts[k].gone) build(c, static_cast<int>(k), salt);
      });
    });
    // The outermost part has a height of its own: the parts inside are laid out without being
    // measured first.
    if (i == 0) {
      kept.Height(boxHeight * 0.8f);
      if (fixed) kept.Width(90);
      move(kept, 4);
    }
  }

  void view(const Context& c, uint64_t salt = 0) {
    Element outer = Column(c).FontSize(fontSize).Padding({6});
    if (maxWidth > 0) outer.MaxWidth(maxWidth);
    if (shift != 0) outer.Translate(shift, shift / 2);
    if (disabled) outer.Disabled(true);
    if (selectable) outer.Selectable();
    outer.Children([&] {
      for (int i = 0; i < before; i++) Box(c).Height(3);
      // In a box of its own size: the tree stays where it is.
      Column(c).Width(60).Height(40).Clip().Children([&] {
        for (int i = 0; i < texts; i++) Text(c, "before " + std::to_string(i));
      });
      // Small boxes in a strip of its own height: the tree stays where it is, and its shares of
      // the hit, label and focus lists come earlier or later.
      Row(c).Height(4).Children([&] {
        for (int i = 0; i < beside; i++) {
          Element b = Box(c).Size(2, 2);
          if (i % 2 == 0) b.Label("beside");
          if (i % 3 == 0) b.Focusable();
        }
      });
      if (flight == 2) {
        Element small = Box(c).Size(20, 10);
        move(small, 2);
      }
      // A row: the tree stretches to its height, the reference of percentage heights inside.
      Element row = Row(c).Height(boxHeight);
      row.Children([&] { build(c, 0, salt); });
      move(row, 3);
      Element same = Row(c).Height(boxHeight);
      move(same, 1);
    });
  }
};

TEST(Memo, RandomKeptTreesPlaceAndCommitLikeFreshWindows) {
  static const char* const words[] = {"a", "word", "longer words here", "x", "", "several words that wrap in a row",
                                      "é😀", "w"};
  for (uint32_t seed = 1; seed <= 8; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    randomTree model;
    auto randomize = [&](randomPart& p) {
      p.text = words[pick(8)];
      p.row = pick(3) == 0;
      p.wrap = pick(4) == 0;
      p.pad = static_cast<float>(pick(3)) * 2.5f;
      p.gap = static_cast<float>(pick(2)) * 3;
      p.minPercent = pick(3) == 0 ? 20.0f * static_cast<float>(1 + pick(5)) - 10 : 0;
      p.width = pick(6) == 0 ? 40.0f + static_cast<float>(pick(80)) : 0;
      p.focusable = pick(3) == 0;
      p.clip = pick(6) == 0;
      p.unselectable = pick(5) == 0;
    };
    const int count = 6 + pick(10);
    for (int i = 0; i < count; i++) {
      randomPart p;
      p.parent = i == 0 ? -1 : pick(i);
      randomize(p);
      model.parts.push_back(p);
    }
    model.builds.assign(model.parts.size(), 0);
    float width = 320, height = 400, scale = 1;
    bool dark = false;
    // The kept window, and a twin that builds everything in every pass: they run the same
    // frames on the same clock, so they match also in frames where glides and flights move.
    Time now{}, twinNow{};
    uint64_t salt = 0;
    Tester kept([&](const Context& c) { model.view(c); }, static_cast<int>(width), static_cast<int>(height));
    Tester twin([&](const Context& c) { model.view(c, ++salt); }, static_cast<int>(width), static_cast<int>(height));
    kept.rt().clock = steppingClock(now);
    twin.rt().clock = steppingClock(twinNow);
    (void)kept.Access();
    (void)twin.Access();
    kept.settle();
    twin.settle();
    const auto counts0 = kept.rt().keptCounts;
    int reused = 0;
    for (int step = 0; step < 60; step++) {
      int again = -1;
      // A part that changes moves its revision and those of the parts around it.
      auto touch = [&](int i) {
        for (int k = i; k >= 0; k = model.parts[static_cast<size_t>(k)].parent) model.parts[static_cast<size_t>(k)].revision++;
      };
      const int i = pick(count);
      switch (pick(13)) {
        case 0:
        case 1:
          model.parts[static_cast<size_t>(i)].text = words[pick(8)];
          touch(i);
          break;
        case 2:
          randomize(model.parts[static_cast<size_t>(i)]);
          touch(i);
          break;
        case 3:
          // Built again in the next frame too, as a streamed reply is, around parts kept and
          // left where they were placed.
          touch(i);
          again = i;
          break;
        case 4:
          width = 120.0f + static_cast<float>(pick(400));
          height = 150.0f + static_cast<float>(pick(400));
          break;
        case 5:
          model.maxWidth = pick(2) == 0 ? 0 : 80.0f + static_cast<float>(pick(300));
          break;
        case 6:
          model.fontSize = std::array<float, 3>{12, 14, 17}[static_cast<size_t>(pick(3))];
          break;
        case 7:
          if (const int what = pick(3); what == 0) {
            model.before = pick(40);
          } else if (what == 1) {
            model.boxHeight = 100.0f + static_cast<float>(pick(200));
          } else {
            // Texts come or go before the kept parts, which take their own from where the last
            // frame collected them.
            model.texts = pick(4);
            model.selectable = true;
          }
          break;
        case 8:
          switch (pick(4)) {
            case 0:
              dark = !dark;
              break;
            case 1:
              model.shift = pick(2) == 0 ? 0 : static_cast<float>(pick(30)) - 10.5f;
              break;
            case 2:
              model.selectable = !model.selectable;
              break;
            default:
              model.disabled = !model.disabled;
              break;
          }
          break;
        case 9:
          scale = std::array<float, 3>{1, 1.25f, 1.5f}[static_cast<size_t>(pick(3))];
          break;
        case 10:
          // A part goes with the kept parts inside it, whose states go too, or comes back.
          if (i > 0) {
            model.parts[static_cast<size_t>(i)].gone = !model.parts[static_cast<size_t>(i)].gone;
            touch(model.parts[static_cast<size_t>(i)].parent);
          }
          break;
        default:  // the flight's key goes to another element, or the glides stop or start
          if (pick(4) == 0)
            model.glide = !model.glide;
          else if (pick(3) == 0)
            model.fixed = !model.fixed;
          else
            model.flight = pick(5);
          break;
      }
      // Along with any change, the boxes beside come and go now and then.
      if (pick(3) == 0) model.beside = pick(6);
      auto frame = [&](Tester& t) {
        t.host().prefs.TextScale = scale;
        t.rt().prefsKnown = false;
        if (t.host().dark != dark) t.SetDark(dark);
        if (t.host().w != width || t.host().h != height) t.SetSize(width, height);
        t.rt().requestFrame();
        t.Frame();
      };
      const std::vector<int> built = model.builds;
      frame(kept);
      for (size_t k = 0; k < built.size(); k++) reused += model.builds[k] == built[k] ? 1 : 0;
      frame(twin);
      SCOPED_TRACE("step " + std::to_string(step));
      expectCommittedAlike(kept, twin);
      if (HasFatalFailure()) return;
      ASSERT_EQ(selectableOf(kept.rt()), selectableOf(twin.rt()));
      ASSERT_EQ(unseenStates(kept.rt()), 0u);
      ASSERT_EQ(stateIDs(kept.rt()), stateIDs(twin.rt()));
      if (again >= 0) {
        touch(again);
        frame(kept);
        frame(twin);
        expectCommittedAlike(kept, twin);
        if (HasFatalFailure()) return;
        ASSERT_EQ(selectableOf(kept.rt()), selectableOf(twin.rt()));
        ASSERT_EQ(stateIDs(kept.rt()), stateIDs(twin.rt()));
      }
      kept.settle();  // the glides and the flight end
      twin.settle();

      Tester fresh([&](const Context& c) { model.view(c); }, static_cast<int>(width), static_cast<int>(height));
      fresh.host().prefs.TextScale = scale;
      fresh.rt().prefsKnown = false;
      fresh.SetDark(dark);
      (void)fresh.Access();
      fresh.settle();
      expectCommittedAlike(kept, fresh);
      if (HasFatalFailure()) return;
      ASSERT_EQ(selectableOf(kept.rt()), selectableOf(fresh.rt()));
      ASSERT_EQ(accessOf(kept), accessOf(fresh));
      ASSERT_EQ(stateIDs(kept.rt()), stateIDs(fresh.rt()));
    }
    EXPECT_GT(reused, 0);  // parts were kept, not only built again
    // And kept where they landed, also in frames with glides registered.
    EXPECT_GT(kept.rt().keptCounts.placed, counts0.placed);
    EXPECT_GT(kept.rt().keptCounts.committed, counts0.committed);
  }
}


// A tree of memoised parts, some of which follow the pointer: a part whose box is hovered is
// built again, as a message row is, around parts inside it that did not change.
struct hoverPart {
  uint64_t revision = 1;
  int parent = -1;
  std::string text;
  bool hot = false;   // shows a box that reads whether the pointer is over it
  int key = 0;        // the part's key (0: by position)
  bool gone = false;  // left out by its parent, with the parts inside it
};

struct hoverTree {
  std::vector<hoverPart> parts;
  int before = 0;  // boxes ahead of the tree, which move its nodes to other slots
  std::vector<int> builds;

  // salt, when not 0, moves every revision: nothing is kept. A revision names the part too:
  // another part that comes to stand where one stood is not taken for it.
  void build(const Context& c, int i, uint64_t salt) {
    hoverPart& p = parts[static_cast<size_t>(i)];
    if (p.key != 0) c.Key(anyKey(static_cast<int64_t>(i) * 1000 + p.key));
    Memo(c, p.revision + (uint64_t(i) << 24) + (salt << 32), [&] {
      builds[static_cast<size_t>(i)]++;
      Column(c).Padding({2}).Label("part " + std::to_string(i)).Children([&] {
        Text(c, p.text);
        Element h;
        if (p.hot) h = Box(c).Size(40, 10).Label("hot " + std::to_string(i));
        for (size_t k = 0; k < parts.size(); k++)
          if (parts[k].parent == i && !parts[k].gone) build(c, static_cast<int>(k), salt);
        // After the parts inside, which keep their places (as a row's buttons come after its text).
        if (p.hot && h.Hovered()) Text(c, "over " + std::to_string(i));
      });
    });
  }

  void view(const Context& c, uint64_t salt = 0) {
    Column(c).Children([&] {
      Column(c).Children([&] {
        for (int i = 0; i < before; i++) Box(c).Height(1);
      });
      build(c, 0, salt);
    });
  }
};

const node* labelled(const node* n, const std::string& label) {
  for (; n != nullptr; n = n->next) {
    if (n->label == label) return n;
    if (const node* f = labelled(n->first, label); f != nullptr) return f;
  }
  return nullptr;
}

TEST(Memo, APartBuiltAgainForTheHoverKeepsThePartsInside) {
  // The pointer goes onto the box of a part: that part and those around it are built again, the
  // parts inside it are kept.
  struct {
    const char* hot;
    std::vector<int> built;  // builds of parts 0, 1 and 2 in that frame
  } cases[] = {{"hot 0", {1, 0, 0}}, {"hot 1", {1, 1, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hot);
    hoverTree model;
    model.parts = {{.text = "row", .hot = true}, {.parent = 0, .text = "block", .hot = true}, {.parent = 1, .text = "inner"}};
    model.builds.assign(3, 0);
    Tester t([&](const Context& ctx) { model.view(ctx); }, 300, 200);
    t.settle();
    for (int i = 0; i < 3; i++) {  // kept whole in these frames, and moved to other slots
      model.before = i;
      t.rt().requestFrame();
      t.Frame();
    }
    const std::vector<int> before = model.builds;
    const node* hot = labelled(t.rt().c.root, c.hot);
    ASSERT_NE(hot, nullptr);
    t.Move(hot->x + 5, hot->y + 5);
    EXPECT_TRUE(t.HasText(std::string("over ") + (c.hot + 4)));
    for (size_t k = 0; k < 3; k++) EXPECT_EQ(model.builds[k] - before[k], c.built[k]) << "part " << k;
  }
}

// Kept parts against a twin that builds every part in every pass, compared after every frame:
// parts built again around kept ones as the pointer moves, after frames that kept everything,
// with keys that change, parts that go and come back, and the tree moved to other slots.
TEST(Memo, RandomHoveredTreesKeepThePartsInsideLikeFreshBuilds) {
  static const char* const words[] = {"a", "word", "several words here", "é😀", ""};
  for (uint32_t seed = 1; seed <= 12; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    hoverTree model;
    const int count = 4 + pick(12);
    for (int i = 0; i < count; i++) {
      hoverPart p;
      p.parent = i == 0 ? -1 : pick(i);
      p.text = words[pick(5)];
      p.hot = pick(2) == 0;
      model.parts.push_back(p);
    }
    model.builds.assign(model.parts.size(), 0);
    uint64_t salt = 0;
    Tester kept([&](const Context& c) { model.view(c); }, 320, 900);
    Tester twin([&](const Context& c) { model.view(c, ++salt); }, 320, 900);
    kept.settle();
    twin.settle();
    auto touch = [&](int i) {
      for (int k = i; k >= 0; k = model.parts[static_cast<size_t>(k)].parent) model.parts[static_cast<size_t>(k)].revision++;
    };
    int keptInside = 0;  // parts kept while a part around them was built
    for (int step = 0; step < 80; step++) {
      SCOPED_TRACE("step " + std::to_string(step));
      const int i = pick(count);
      hoverPart& p = model.parts[static_cast<size_t>(i)];
      std::function<void(Tester&)> act = [](Tester& t) {
        t.rt().requestFrame();
        t.Frame();
      };
      switch (pick(9)) {
        case 0:
          p.text = words[pick(5)];
          touch(i);
          break;
        case 1:
          p.key = pick(3);
          touch(i);
          break;
        case 2:
          if (i > 0) {
            p.gone = !p.gone;
            touch(p.parent);
          }
          break;
        case 3:
          p.hot = !p.hot;
          touch(i);
          break;
        case 4:
          model.before = pick(20);
          break;
        case 5:
          act = [](Tester& t) { t.Move(1, 899); };
          break;
        case 6: {
          // Another width, at which kept parts are laid out again, then the pointer onto a box.
          const float w = 120 + static_cast<float>(pick(300));
          act = [w, i](Tester& t) {
            t.SetSize(w, 900);
            if (const node* hot = labelled(t.rt().c.root, "hot " + std::to_string(i)); hot != nullptr)
              t.Move(hot->x + 1, hot->y + 1);
          };
          break;
        }
        default: {
          // Onto a hot box, when one shows: the parts around it are built again. Now and then
          // right after a frame that kept the tree whole in other slots.
          const bool shift = pick(2) == 0;
          if (shift) model.before = pick(20);
          const float dx = 1 + static_cast<float>(pick(30)), dy = 1 + static_cast<float>(pick(8));
          act = [shift, i, dx, dy](Tester& t) {
            if (shift) {
              t.rt().requestFrame();
              t.Frame();
            }
            if (const node* hot = labelled(t.rt().c.root, "hot " + std::to_string(i)); hot != nullptr)
              t.Move(hot->x + dx, hot->y + dy);
          };
          break;
        }
      }
      const std::vector<int> built = model.builds;
      act(kept);
      for (size_t k = 1; k < built.size(); k++) {
        const int around = model.parts[k].parent;
        keptInside += model.builds[k] == built[k] && model.builds[static_cast<size_t>(around)] > built[static_cast<size_t>(around)] ? 1 : 0;
      }
      act(twin);
      expectCommittedAlike(kept, twin);
      if (HasFatalFailure()) return;
      ASSERT_EQ(stateIDs(kept.rt()), stateIDs(twin.rt()));
      ASSERT_EQ(unseenStates(kept.rt()), 0u);
      // Frames that keep everything, after which the pointer's next move builds parts again.
      for (int k = pick(3); k > 0; k--) {
        act = [](Tester& t) {
          t.rt().requestFrame();
          t.Frame();
        };
        act(kept);
        act(twin);
      }
      kept.settle();
      twin.settle();
      expectCommittedAlike(kept, twin);
      if (HasFatalFailure()) return;
      ASSERT_EQ(accessOf(kept), accessOf(twin));
    }
    EXPECT_GT(keptInside, 0);
  }
}

// A kept subtree tells whether its surroundings changed by quick checks: the style it inherits
// compared while the ancestors are walked, and the theme by a name that stays while its value
// does. Both against the full comparisons, over random ancestors and random theme settings.
TEST(Memo, QuickChecksOfStyleAndThemeAgreeWithFullComparisons) {
  std::mt19937 rng(41);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  static const char* const strings[] = {"", "a", "Mono", "tnum"};
  static const Color colors[] = {Color{}, Color{1, 2, 3, 255}, Color{1, 2, 3, 254}};
  // One field of a style: set or cleared, and given one of a few values.
  auto tweak = [&](textStyle& s) {
    const int bit = pick(16);
    if (pick(3) == 0) {
      s.set ^= 1u << bit;
      return;
    }
    s.set |= 1u << bit;
    const float f = static_cast<float>(pick(3));
    switch (bit) {
      case 0: s.family = strings[pick(4)]; break;
      case 1: s.size = 10 + f; break;
      case 2: s.weight = 400 + 100 * pick(3); break;
      case 3: s.italic = pick(2) == 0; break;
      case 4: s.color = colors[pick(3)]; break;
      case 5: (pick(2) == 0 ? s.lineHeight = 1 + f : (s.fixedLineHeight = pick(2) == 0, 0.0f)); break;
      case 6: s.align = static_cast<uint8_t>(pick(3)); break;
      case 7: (pick(2) == 0 ? s.underline : s.wavy) = pick(2) == 0; break;
      case 8: s.strike = pick(2) == 0; break;
      case 9: s.letterSpacing = f; break;
      case 10: s.features = strings[pick(4)]; break;
      case 11: s.decoColor = colors[pick(3)]; break;
      case 12: s.decoThick = f; break;
      case 13: s.background = colors[pick(3)]; break;
      case 14: s.selection = colors[pick(3)]; break;
      default: s.lang = strings[pick(4)]; break;
    }
  };
  int same = 0, differ = 0;
  for (int round = 0; round < 3000; round++) {
    std::vector<std::unique_ptr<node>> chain;
    for (int k = 0, n = 1 + pick(6); k < n; k++) {
      chain.push_back(std::make_unique<node>());
      if (k > 0) chain[static_cast<size_t>(k)]->parent = chain[static_cast<size_t>(k - 1)].get();
      for (int t = pick(5); t > 0; t--) tweak(chain.back()->ts);
    }
    const node* leaf = chain.back().get();
    const textStyle had = resolvedText(leaf);
    // Nothing changed, or a few fields of any of the nodes.
    for (int t = pick(3); t > 0; t--) tweak(chain[static_cast<size_t>(pick(static_cast<int>(chain.size())))]->ts);
    const bool equal = resolvedText(leaf) == had;
    ASSERT_EQ(resolvesTo(leaf, had), equal) << "round " << round;
    (equal ? same : differ)++;
  }
  EXPECT_GT(same, 300);
  EXPECT_GT(differ, 300);

  // The theme's name: one name never stands for two values, and the context shows the last
  // value set.
  std::vector<Theme> themes = {LightTheme(), DarkTheme(), LightTheme(), LightTheme()};
  themes[2].Accent = Color{1, 2, 3, 255};
  themes[3].Font = "Serif";
  context c;
  std::map<uint64_t, Theme> named;
  for (int step = 0; step < 400; step++) {
    const Theme& t = themes[static_cast<size_t>(pick(4))];
    c.setTheme(t);
    ASSERT_TRUE(c.theme == t) << "step " << step;
    auto [it, added] = named.try_emplace(c.themeGen, t);
    ASSERT_TRUE(it->second == t) << "step " << step;
  }
}

// Spliced groups of kept children, as a long streamed block splits its chunks: the children
// lie where they would as the column's own, to the bit, drawn alike, while groups are kept,
// skipped whole by the layout, built again, regrouped, and the column and window change
// around them. A twin window builds the same children straight into the column.
TEST(Memo, SplicedGroupsLayOutLikeTheirChildrenInPlace) {
  static const char* const words[] = {"a", "one word", "several words that wrap in a narrow column", "é😀 x",
                                      "a longer line of text that wraps onto two or three lines when narrow"};
  struct item {
    std::string text;
    uint64_t rev = 1;
    float top = 0, bottom = 0;  // margins
  };
  for (uint32_t seed = 1; seed <= 6; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    std::vector<item> items;
    std::vector<int> cuts;  // group sizes in order; 0 stands for one child not in a group
    float pad = 3.3f, gap = 0, height = 0, lineHeight = 1.37f, above = 17.31f;
    int align = 0, justify = 0;
    bool rtl = false, plainGroups = false;
    // The column sits in a kept memoised element of its own that only a width change lays
    // out again (its groups are then records it holds from an earlier pass).
    bool outer = false;
    uint64_t outerRev = 1;
    auto randomItem = [&] {
      item it;
      it.text = words[pick(5)];
      if (pick(8) == 0) it.top = 1.7f;
      if (pick(8) == 0) it.bottom = 2.25f;
      return it;
    };
    auto regroup = [&] {
      cuts.clear();
      for (size_t at = 0; at < items.size() + 8;) {
        const int n = pick(4) == 0 ? 0 : 1 + pick(5);
        cuts.push_back(n);
        at += static_cast<size_t>(std::max(n, 1));
      }
    };
    for (int i = 0, n = 3 + pick(20); i < n; i++) items.push_back(randomItem());
    regroup();
    auto child = [&](const Context& c, size_t i) {
      const item& it = items[i];
      Memo(c, it.rev * 131 + i, [&] { Text(c, it.text).Margin({it.top, 0, it.bottom, 0}); });
    };
    auto column = [&](const Context& c, bool grouped) {
      Column(c).FontSize(13.3f).LineHeight(lineHeight).Direction(rtl ? 1 : 0).Padding({0, 0, 0, 9.17f}).Children([&] {
        Box(c).Height(above);  // the column starts at an uneven place, where sums round
        Element inner = Column(c).Padding({pad, 2.1f, pad * 0.5f, 4.7f}).Gap(gap).AlignItems(static_cast<uint8_t>(align));
        inner.Justify(static_cast<uint8_t>(justify));
        if (height > 0) inner.Height(height);
        inner.Children([&] {
          if (!grouped) {
            for (size_t i = 0; i < items.size(); i++) child(c, i);
            return;
          }
          size_t at = 0;
          for (int n : cuts) {
            if (at >= items.size()) break;
            if (n == 0) {
              child(c, at++);
              continue;
            }
            const size_t end = std::min(items.size(), at + static_cast<size_t>(n));
            uint64_t rev = at * 7919 + end;
            for (size_t i = at; i < end; i++) rev = rev * 1000003 + items[i].rev * 131 + i;
            auto build = [&, at, end] {
              for (size_t i = at; i < end; i++) child(c, i);
            };
            if (plainGroups)
              Box(c).Children(build).Splice();
            else
              Memo(c, rev, build).Splice();
            at = end;
          }
        });
      });
    };
    float width = 160 + static_cast<float>(pick(300));
    Tester kept(
        [&](const Context& c) {
          if (outer)
            Memo(c, outerRev, [&] { column(c, true); });
          else
            column(c, true);
        },
        static_cast<int>(width), 900);
    Tester flat([&](const Context& c) { column(c, false); }, static_cast<int>(width), 900);
    // The text leaves in tree order, with their boxes as they are.
    auto leaves = [](Tester& t) {
      std::vector<std::tuple<std::string, float, float, float, float>> out;
      std::function<void(const node*)> walk = [&](const node* n) {
        for (; n != nullptr; n = n->next) {
          if (n->kind == kindText) out.emplace_back(n->text, n->x, n->y, n->w, n->h);
          walk(n->first);
        }
      };
      walk(t.rt().c.root);
      return out;
    };
    // The box of the element the pointer finds first at points all over the window.
    auto pointed = [&](Tester& t) {
      std::vector<std::array<float, 4>> out;
      std::vector<uint64_t> chain;
      for (float y = 1; y < 900; y += 11)
        for (float x = 1; x < width; x += 23) {
          t.rt().hitChain(x, y, chain);
          const state* st = chain.empty() ? nullptr : t.rt().stateOf(chain.front());
          out.push_back(st != nullptr ? std::array<float, 4>{st->x, st->y, st->w, st->h} : std::array<float, 4>{});
        }
      return out;
    };
    for (int step = 0; step < 50; step++) {
      const int change = pick(13);
      if (change != 7) outerRev++;
      switch (change) {
        case 0:
        case 1:
        case 2: {
          item& it = items[static_cast<size_t>(pick(static_cast<int>(items.size())))];
          it.text = words[pick(5)];
          it.rev++;
          break;
        }
        case 3:
        case 4: items.push_back(randomItem()); break;
        case 5:
          if (items.size() > 1) items.pop_back();
          break;
        case 6: regroup(); break;
        case 7:
          width = 160 + static_cast<float>(pick(300));
          kept.SetSize(width, 900);
          flat.SetSize(width, 900);
          break;
        case 8: gap = pick(3) == 0 ? 1.5f : 0; break;
        case 9: height = pick(3) == 0 ? 200 + static_cast<float>(pick(400)) : 0; break;
        case 10:
          align = pick(4);  // start, centre, end, stretch
          justify = pick(7);  // start, centre, end, stretch and the three spreads
          rtl = pick(4) == 0;
          plainGroups = pick(5) == 0;
          break;
        case 11: outer = !outer; break;
        default:
          pad = pick(2) == 0 ? 3.3f : 7.9f;
          above = pick(2) == 0 ? 17.31f : 0.1f + static_cast<float>(pick(300)) * 1.37f;
          break;
      }
      kept.Frame();
      flat.Frame();
      // A frame with nothing changed keeps every group.
      kept.rt().requestFrame();
      flat.rt().requestFrame();
      kept.Frame();
      flat.Frame();
      SCOPED_TRACE("step " + std::to_string(step));
      ASSERT_EQ(leaves(kept), leaves(flat));
      ASSERT_EQ(pointed(kept), pointed(flat));
      const RGBAImage a = kept.Image(), b = flat.Image();
      ASSERT_TRUE(a.Width == b.Width && a.Height == b.Height && a.Pix == b.Pix);
    }
    EXPECT_GT(kept.rt().keptCounts.spliced, 0u);  // the layout took kept groups whole
  }
}

}  // namespace
}  // namespace kivo::ui
