// Build passes, element identity and per-element state.
#include <gtest/gtest.h>

#include "base/log.h"
#include "kivo/ui/api.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

TEST(Identity, IDs) {
  // Positional IDs depend on the parent, the kind and the index; keyed IDs on the parent and
  // the key only.
  EXPECT_NE(positionalID(1, kindBox, 0), positionalID(1, kindBox, 1));
  EXPECT_NE(positionalID(1, kindBox, 0), positionalID(1, kindText, 0));
  EXPECT_NE(positionalID(1, kindBox, 0), positionalID(2, kindBox, 0));
  struct {
    anyKey a, b;
    bool same;
  } cases[] = {
      {anyKey(int64_t{5}), anyKey(int64_t{5}), true},
      {anyKey(int64_t{5}), anyKey(uint64_t{5}), true},  // both 64-bit integers
      {anyKey(int64_t{5}), anyKey("5"), false},
      {anyKey("row"), anyKey("row"), true},
      {anyKey("row"), anyKey("Row"), false},
      {anyKey(1.5), anyKey(2.5), false},
      {anyKey(true), anyKey(false), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyedID(7, c.a) == keyedID(7, c.b), c.same) << keyLiteral(c.a) << " vs " << keyLiteral(c.b);
  }
  EXPECT_NE(keyedID(7, anyKey("row")), keyedID(8, anyKey("row")));
}

TEST(Identity, KeyLiterals) {
  EXPECT_EQ(keyLiteral(anyKey("a\"b")), "\"a\\\"b\"");
  EXPECT_EQ(keyLiteral(anyKey(int64_t{-3})), "-3");
  EXPECT_EQ(keyLiteral(anyKey(true)), "true");
}

// A view of a column whose children are declared from a list of keys ("" for a positional
// child); each child keeps a counter in a Local that the test reads back.
struct listView {
  std::vector<std::string> keys;
  std::vector<int*> counters;
  int inits = 0;

  void operator()(const Context& c) {
    counters.clear();
    Column(c).Children([&] {
      for (const std::string& k : keys) {
        if (!k.empty()) c.Key(anyKey(k));
        Element e = Box(c).Height(10);
        int* n = Local(e, anyKey("count"), [&] {
          inits++;
          return 0;
        });
        ++*n;
        counters.push_back(n);
      }
    });
  }
};

TEST(State, KeyedStateSurvivesReorderingAndPositionalStateShifts) {
  listView v;
  v.keys = {"a", "b"};
  Tester t([&](const Context& c) { v(c); }, 100, 100);
  EXPECT_EQ(v.inits, 2);
  // Reordering keyed children keeps each one's state.
  v.keys = {"b", "a"};
  t.Frame();
  EXPECT_EQ(v.inits, 2);
  EXPECT_EQ(*v.counters[0], 2);
  // A positional child inserted first takes the state of nobody: keyed siblings keep theirs.
  v.keys = {"", "b", "a"};
  t.Frame();
  EXPECT_EQ(v.inits, 3);
  EXPECT_EQ(*v.counters[1], 3);
  // Positional children shift: inserting before them gives each the state of its position.
  v.keys = {"", ""};
  t.Frame();
  v.keys = {"", "", ""};
  t.Frame();
  EXPECT_EQ(*v.counters[0], 3);  // the first positional child kept its state all along
  EXPECT_EQ(*v.counters[2], 1);  // the new last one started afresh
}

TEST(State, ReleasedWhenTheElementGoesAndFreshWhenItComesBack) {
  bool show = true;
  int inits = 0;
  Tester t(
      [&](const Context& c) {
        if (!show) return;
        Element e = Box(c);
        Local(e, anyKey("x"), [&] {
          inits++;
          return std::string("v");
        });
      },
      50, 50);
  size_t states = t.rt().states.size();
  show = false;
  t.Frame();
  EXPECT_EQ(t.rt().states.size(), states - 1);
  show = true;
  t.Frame();
  EXPECT_EQ(inits, 2);
  EXPECT_EQ(t.rt().states.size(), states);
}

TEST(State, LocalOfAnotherTypeReplacesTheValue) {
  std::vector<int> inits;
  int phase = 0;
  Tester t(
      [&](const Context& c) {
        Element e = Box(c);
        if (phase == 1) {
          Local(e, anyKey("k"), [&] {
            inits.push_back(1);
            return std::string("s");
          });
        } else {
          Local(e, anyKey("k"), [&] {
            inits.push_back(0);
            return 7;
          });
        }
      },
      50, 50);
  phase = 1;
  t.Frame();
  phase = 0;
  t.Frame();
  t.Frame();
  EXPECT_EQ(inits, (std::vector<int>{0, 1, 0}));
}

TEST(State, DeclaredOnlyInAnEarlierPassIsReleasedAtFrameEnd) {
  int passes = 0;
  Tester t(
      [&](const Context& c) {
        passes++;
        Box(c).Height(20).OnClick([] {});
        if (c.live()->pass == 0) {
          c.Key(anyKey("only-pass-0"));
          Box(c);
        }
      },
      50, 50);
  uint64_t keyed = keyedID(kRootID, anyKey("only-pass-0"));
  passes = 0;
  // The click's callback makes the frame run a second pass, which no longer declares the box.
  t.Click(10, 10);
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(t.rt().stateOf(keyed), nullptr);
}

TEST(State, FreeListKeepsAtMost256States) {
  int n = 300;
  Tester t(
      [&](const Context& c) {
        for (int i = 0; i < n; i++) Box(c);
      },
      50, 50);
  n = 0;
  t.Frame();
  EXPECT_EQ(t.rt().free.size(), 256u);
}

TEST(Passes, ActionsRunAfterThePassAndAtMostThreePassesRun) {
  // Every callback gives the box another click for the next pass (the deferred-click list):
  // pass 0 runs the first callback, pass 1 the second, pass 2 the third, and no fourth pass
  // and no further frame follow.
  int passes = 0, fired = 0;
  uint64_t boxID = 0;
  Tester t(
      [&](const Context& c) {
        passes++;
        Element b = Box(c).Height(20);
        boxID = b.ID();
        b.OnClick([&] {
          fired++;
          c.live()->clickLater.push_back(boxID);
        });
      },
      100, 100);
  passes = fired = 0;
  t.Click(10, 10);
  EXPECT_EQ(fired, 3);
  EXPECT_EQ(passes, 3);
}

TEST(Passes, DisabledClickRunsNothingAndNeedsNoSecondPass) {
  int passes = 0, fired = 0;
  Tester t(
      [&](const Context& c) {
        passes++;
        Box(c).Height(20).Disabled(true).OnClick([&] { fired++; });
      },
      100, 100);
  passes = 0;
  t.Click(10, 10);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(passes, 1);
}

TEST(Passes, TwoCallbacksOnOneElementRunInOrder) {
  std::string order;
  Tester t(
      [&](const Context& c) {
        Box(c).Height(20).OnClick([&] { order += "a"; }).OnClick([&] { order += "b"; });
      },
      100, 100);
  t.Click(5, 5);
  EXPECT_EQ(order, "ab");
}

TEST(Handles, StaleElementsResolveToNothing) {
  Element kept;
  int frames = 0;
  engine* rt = nullptr;
  {
    headless h;
    h.w = h.h = 50;
    auto e = newRuntime(
        [&](context& c) {
          frames++;
          Element now = Box(makeContext(&c));
          if (!kept.zero()) {
            // An element of an earlier pass: modifiers do nothing, queries give zeros.
            EXPECT_TRUE(kept.Width(10).zero());
            EXPECT_EQ(kept.ID(), 0u);
          }
          kept = now;
        },
        &h);
    rt = e.get();
    e->runFrame();
    e->runFrame();
    EXPECT_EQ(frames, 2);
    (void)rt;
  }
  // Outside a frame every handle is stale.
  EXPECT_TRUE(kept.Height(3).zero());
}

TEST(HandlesDeathTest, StaleElementStopsUnderHandleChecks) {
  Element kept;
  EXPECT_DEATH(
      {
        Tester t(
            [&](const Context& c) {
              Element now = Box(c);
              if (!kept.zero()) kept.Width(1);
              kept = now;
            },
            50, 50);
        t.Frame();
      },
      "ui: element from pass .* used in pass .*; keep a ui.Handle instead");
}

TEST(HandlesDeathTest, Misuse) {
  EXPECT_DEATH(
      {
        headless h;
        auto e = newRuntime(nullptr, &h);
        e->c.newElement(kindBox);
      },
      "ui: element created outside of a view function");
  EXPECT_DEATH(Tester([](const Context& c) { Text(c, "t").Children([&] { Box(c); }); }, 50, 50),
               "ui: only text elements \\(Text, Link, RichText\\) go inside a text");
  EXPECT_DEATH(Tester(
                   [](const Context& c) {
                     c.Key(anyKey("same"));
                     Box(c);
                     c.Key(anyKey("same"));
                     Box(c);
                   },
                   50, 50),
               "ui: two elements under one parent have the key \"same\", and share one state: give each a key "
               "of its own");
  EXPECT_DEATH(Tester(
                   [](const Context& c) {
                     Handle h;
                     Box(c).Bind(h);
                     Box(c).Bind(h);
                   },
                   50, 50),
               "ui: Handle bound to two controls in one build");
}

TEST(Identity, DuplicateKeysShareStateAndWarnOncePerID) {
  base::LogCapture logs;
  headless h;
  h.w = h.h = 50;
  int* a = nullptr;
  int* b = nullptr;
  auto e = newRuntime(
      [&](context& cc) {
        Context c = makeContext(&cc);
        c.Key(anyKey("dup"));
        a = Local(Box(c), anyKey("v"), [] { return 0; });
        c.Key(anyKey("dup"));
        b = Local(Box(c), anyKey("v"), [] { return 0; });
      },
      &h);
  e->runFrame();
  e->runFrame();
  EXPECT_EQ(a, b);
  std::string text = logs.Text();
  size_t first = text.find("ui: two elements under one parent have the key \"dup\"");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("ui: two elements", first + 1), std::string::npos);
  EXPECT_EQ(e->warnings.size(), 1u);
}

TEST(Arena, GrowsByNodesAndTrimsToASlack) {
  int n = 80;  // with the root, 81 nodes
  Tester t(
      [&](const Context& c) {
        for (int i = 0; i < n; i++) Box(c);
      },
      50, 50);
  EXPECT_GE(t.rt().c.slots.size(), 81u);
  n = 2;
  t.Frame();
  // Three used and a slack of 32 kept; the nodes past the used ones were cleared.
  ASSERT_EQ(t.rt().c.slots.size(), 35u);
  for (size_t i = 3; i < t.rt().c.slots.size(); i++) EXPECT_EQ(t.rt().c.slots[i]->id, 0u) << i;
}

TEST(Nodes, ShorthandSidesAndDirection) {
  node n;
  n.Padding({1, 2, 3, 4, 5});
  EXPECT_EQ(n.pad, (std::array<float, 4>{0, 0, 0, 0}));
  n.Padding({1, 2, 3});
  EXPECT_EQ(n.pad, (std::array<float, 4>{1, 2, 3, 2}));
  n.Margin({1, 2});
  EXPECT_EQ(n.margin, (std::array<float, 4>{1, 2, 1, 2}));

  // A logical start padding mirrors when the direction changes, in descendants without an
  // explicit direction only.
  node parent, child, fixed;
  parent.first = &child;
  child.next = &fixed;
  child.pad = {0, 0, 0, 8};
  child.logical = 0x1;
  fixed.pad = {0, 0, 0, 8};
  fixed.logical = 0x1;
  fixed.dir = 2;  // explicit left to right
  parent.setDir(true, true);
  EXPECT_EQ(child.pad[1], 8);
  EXPECT_EQ(child.pad[3], 0);
  EXPECT_EQ(fixed.pad[3], 8);
  EXPECT_TRUE(child.rtl());
  EXPECT_FALSE(fixed.rtl());
}

TEST(Elements, ZeroElementAndModifierEdges) {
  Element z;
  EXPECT_TRUE(z.Width(3).Padding({1}).Opacity(0.5f).zero());
  EXPECT_EQ(z.ID(), 0u);
  EXPECT_FALSE(z.Clicked());
  EXPECT_EQ(z.Animate(anyKey("a"), std::chrono::milliseconds(5), 1), 0);

  struct got {
    float opacityHigh = -1, opacityLow = -1;
    Radii radius{};
    int64_t level = -1;
    int8_t unchecked = -1;
    uint8_t attach = 0, attachClamped = 0;
    bool rowCentred = false, alignWins = false;
  } g;
  Tester t(
      [&](const Context& c) {
        node* a = Box(c).Opacity(1.7f).resolve();
        node* b = Box(c).Opacity(-0.2f).Radius({4}).Radius({1, 2}).Level(-3).Checked(false).resolve();
        g.opacityHigh = a->opacity;
        g.opacityLow = b->opacity;
        g.radius = b->radius;
        g.level = b->level;
        g.unchecked = b->checked;
        g.attach = Box(c).Attach(20, 3).resolve()->attach;
        g.attachClamped = Box(c).Attach(14, 3).resolve()->attach;
        g.rowCentred = Row(c).resolve()->align == AlignCenter;
        g.alignWins = Row(c).AlignItems(AlignEnd).resolve()->align == AlignEnd;
      },
      50, 50);
  EXPECT_EQ(g.opacityHigh, 1);
  EXPECT_EQ(g.opacityLow, 0);
  EXPECT_EQ(g.radius, (Radii{4, 4, 4, 4}));
  EXPECT_EQ(g.level, 0);
  EXPECT_EQ(g.unchecked, 1);
  EXPECT_EQ(g.attach, g.attachClamped);
  EXPECT_TRUE(g.rowCentred);
  EXPECT_TRUE(g.alignWins);
}

TEST(Context, OutsideAFrameNothingIsBuilt) {
  Context kept;
  Tester t([&](const Context& c) { kept = c; }, 50, 50);
  EXPECT_TRUE(Box(kept).zero());
  EXPECT_EQ(Size(kept), (std::array<float, 2>{0, 0}));
  EXPECT_EQ(ThemeOf(kept), nullptr);
}

}  // namespace
}  // namespace kivo::ui

namespace kivo::ui {
namespace {

// A builder that records the element it built for.
class recordingBuilder : public MaterialBuilder {
 public:
  uint64_t builtFor = 0;
  std::shared_ptr<ui::Material> BuildMaterial(Element e) override {
    builtFor = e.ID();
    return std::make_shared<plain>();
  }
  void PaintMaterial(Painter&, Rect, Radii) override {}

 private:
  class plain : public ui::Material {
   public:
    void PaintMaterial(Painter&, Rect, Radii) override {}
  };
};

TEST(Context, MeasureTextAndMaterialBuilders) {
  std::pair<float, float> size;
  auto builder = std::make_shared<recordingBuilder>();
  uint64_t id = 0;
  bool built = false;
  Tester t(
      [&](const Context& c) {
        Span s;
        s.Text = "measure me";
        size = MeasureText(c, {s}, 1000);
        Element e = Box(c).Material(builder);
        id = e.ID();
        built = e.resolve()->rare().material != nullptr && e.resolve()->rare().material != builder;
      },
      50, 50);
  EXPECT_GT(size.first, 0);
  EXPECT_GT(size.second, 0);
  EXPECT_EQ(builder->builtFor, id);
  EXPECT_TRUE(built);
}

}  // namespace
}  // namespace kivo::ui
