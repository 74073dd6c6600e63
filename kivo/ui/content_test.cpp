// Content transitions: the rolled span of a changed number, and a change cross-fading on
// repaint-only frames until its progress rests.
#include <gtest/gtest.h>

#include "kivo/ui/api.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

TEST(ContentTransitions, RollSpans) {
  struct {
    const char *from, *to;
    size_t start, end;
  } cases[] = {
      {"128", "129", 2, 0},           // only the last digit rolls
      {"99", "100", 0, 0},            // nothing shared: the whole number rolls
      {"1,299", "1,300", 2, 0},       //
      {"\xC3\xA9", "\xC3\xA8", 0, 0}, // é to è: the shared first byte is not split off
      {"\xC3\xA9" "1", "\xC3\xA9" "2", 2, 0},
      {"a5b", "a6b", 1, 1},
      {"aa", "aaa", 2, 0},  // start and end never overlap
  };
  for (const auto& c : cases) {
    auto [i, j] = rollSpan(c.from, c.to);
    EXPECT_EQ(i, c.start) << c.from << " -> " << c.to;
    EXPECT_EQ(j, c.end) << c.from << " -> " << c.to;
  }
}

TEST(ContentTransitions, AChangeFadesOnRepaintOnlyFramesUntilItRests) {
  std::string label = "128";
  int builds = 0;
  uint64_t id = 0;
  Time now = std::chrono::steady_clock::now();
  Tester t(
      [&](const Context& c) {
        builds++;
        ContentTransition ct;
        ct.Numeric = true;
        id = Text(c, label).ContentTransition(ct).ID();
      },
      100, 40);
  t.rt().clock = [&] { return now; };
  t.rt().requestFrame();
  t.settle();
  state* st = t.rt().stateOf(id);
  ASSERT_NE(st->crec, nullptr);
  EXPECT_FALSE(t.rt().redraw);  // the first paints never animate

  label = "129";
  t.rt().requestFrame();
  t.Frame();
  EXPECT_EQ(st->crec->oldText, "128");
  EXPECT_NE(st->crec->oldTL, nullptr);
  EXPECT_TRUE(t.rt().redraw);  // keeps painting without rebuilding
  builds = 0;
  now += std::chrono::milliseconds(100);
  surfaceEvent frame;
  frame.Kind = evFrame;
  t.rt().event(frame);
  EXPECT_EQ(builds, 0);
  EXPECT_TRUE(t.rt().redraw);
  now += std::chrono::seconds(2);
  t.rt().event(frame);
  EXPECT_EQ(builds, 0);
  EXPECT_FALSE(t.rt().redraw);
  EXPECT_EQ(st->crec->oldTL, nullptr);  // the old layout is let go once the progress rests
}

}  // namespace
}  // namespace kivo::ui
