// Memoised subtrees: kept while nothing their builder reads changed, built again as soon as
// anything did, and indistinguishable from a fresh build to input, layout and assistive
// technology.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "kivo/ui/api.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/textinput.h"

namespace kivo::ui {
namespace {

// A controller the memoised row reads and reports clicks to.
struct rowModel {
  std::string text = "hello";
  uint64_t revision = 1;
  int clicks = 0;
};

// What the view around the row reads: knobs of everything a memoised subtree inherits.
struct surroundings {
  float fontSize = 14;
  bool focusOther = false;
  int before = 0;  // boxes built ahead of the memoised row, which shift its nodes in the arena
  std::function<void(const Context&)> extra;  // more children inside the memoised row
};

struct memoFixture {
  rowModel model;
  surroundings around;
  int builds = 0;
  Tester t;

  memoFixture()
      : t(
            [this](const Context& c) {
              Box(c).FontSize(around.fontSize).Padding({10}).Children([&] {
                Box(c).Children([&] {
                  for (int i = 0; i < around.before; i++) Box(c);
                });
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
                Box(c).Height(20).Label("other").Focusable();
                if (around.focusOther) Box(c).Height(20).Label("grab").Focus();
              });
            },
            400, 200) {}

  // Frames until the engine asks for no more.
  void settle() { t.settle(); }
};

std::vector<std::pair<std::string, std::array<float, 4>>> labelsOf(const engine& e) {
  std::vector<std::pair<std::string, std::array<float, 4>>> out;
  for (const labelRec& l : e.labels) out.push_back({l.text, {l.r.X, l.r.Y, l.r.W, l.r.H}});
  return out;
}

// The accessibility tree as assistive technology reads it: IDs, names, boxes.
std::vector<std::tuple<uint64_t, int64_t, std::string, std::array<double, 4>>> accessOf(Tester& t) {
  std::vector<std::tuple<uint64_t, int64_t, std::string, std::array<double, 4>>> out;
  for (const accessNode& n : t.Access().Nodes) out.push_back({n.ID, n.Parent, n.Label, n.Bounds});
  return out;
}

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
  for (const change& ch : changes) {
    SCOPED_TRACE(ch.name);
    memoFixture f;
    f.settle();
    int built = f.builds;
    ch.apply(f);
    // Two frames: a change made by an element built after the memoised one shows in the next.
    f.t.Frame();
    f.t.Frame();
    EXPECT_GT(f.builds, built);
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

}  // namespace
}  // namespace kivo::ui
