// Text fields driven through the headless tester: binding to the caller's string, typing,
// keys, options that live for one build, styled ranges, and the layout and painting of a
// field's content.
#include <gtest/gtest.h>

#include "kivo/ui/textinput_fixture_test.h"

namespace kivo::ui {
namespace {

using fixture::window;

// The fill ops of the last frame painted in the colour, without a border.
std::vector<scene::Rect> fills(window& w, const Color& c) {
  std::vector<scene::Rect> out;
  for (const scene::Op& op : w.t->host().last().Ops) {
    if (op.Kind == scene::Kind::Fill && op.Color == c.scene() && op.Border == std::array<float, 4>{}) {
      out.push_back(op.Rect);
    }
  }
  return out;
}

// The border colour of the last frame's bordered fills.
std::vector<scene::Color> borders(window& w) {
  std::vector<scene::Color> out;
  for (const scene::Op& op : w.t->host().last().Ops) {
    if (op.Kind == scene::Kind::Fill && op.Border != std::array<float, 4>{}) out.push_back(op.BorderColor);
  }
  return out;
}

TEST(TextInput, TypingWritesTheBoundStringBeforeTheNextStatement) {
  std::string s = "hello", seen;
  window w([&](const Context& c) {
    TextInput(c, &s).Label("f");
    seen = s;
  });
  EXPECT_EQ(w.ed("f").caret, 5);  // a new field puts the caret after the text
  w.focus("f");
  w.t->Key(0, KeyHome);
  w.t->Type("¡");
  EXPECT_EQ(s, "¡hello");
  EXPECT_EQ(seen, "¡hello");
  w.t->Key(0, KeyEnd);
  w.t->Key(0, KeyBackspace);
  w.t->Key(ModCtrl, KeyA);
  w.t->Type("x");
  EXPECT_EQ(s, "x");
  w.t->Key(ModCtrl, KeyZ);
  EXPECT_EQ(s, "¡hell");
}

TEST(TextInput, EnterSubmitsOnceInTheNextFrame) {
  std::string s;
  int submits = 0;
  window w([&](const Context& c) { TextInput(c, &s).Label("f").OnSubmit([&] { submits++; }); });
  w.focus("f");
  w.t->Type("go");
  w.t->Key(0, KeyEnter);
  EXPECT_EQ(submits, 1);
  EXPECT_EQ(s, "go");
  EXPECT_FALSE(w.stateOf("f")->pendingSubmit);
}

TEST(TextInput, TheCallersStringAgainstPlatformEdits) {
  std::string s = "one";
  window w([&](const Context& c) { TextInput(c, &s).Label("f"); });
  w.focus("f");

  // The caller changes the string between frames: the field follows and an open
  // composition is dropped.
  w.compose("か", 1);
  ASSERT_EQ(w.ed("f").compose, "か");
  s = "two";
  w.t->settle();
  EXPECT_EQ(w.ed("f").String(), "two");
  EXPECT_EQ(w.ed("f").compose, "");

  // The caller changes it while a platform edit waits for the next build: the caller wins.
  surfaceEvent typed;
  typed.Kind = evText;
  typed.Text = "!";
  w.rt().event(typed);
  EXPECT_TRUE(w.ed("f").nativeDirty);
  EXPECT_EQ(w.ed("f").String(), "two!");
  s = "three";
  w.t->settle();
  EXPECT_EQ(s, "three");
  EXPECT_EQ(w.ed("f").String(), "three");

  // Without a change of the caller's, the platform edit is written back.
  w.t->Key(0, KeyEnd);
  w.rt().event(typed);
  w.t->settle();
  EXPECT_EQ(s, "three!");
}

TEST(TextInput, EditsOfAFieldDisabledInTheNextBuildAreDropped) {
  std::string s = "keep";
  bool off = false;
  window w([&](const Context& c) {
    Box(c).Disabled(off).Children([&] { TextInput(c, &s).Label("f"); });
  });
  w.focus("f");
  off = true;
  w.t->Type("x");  // accepted by the platform client, undone by the next build
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(w.ed("f").String(), "keep");
  w.t->Key(0, KeyBackspace);  // queued on the editor of a disabled field, then dropped
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(w.ed("f").queue.empty());
}

TEST(TextInput, OptionsLiveForOneBuildButThePlaceholderStays) {
  std::string s = "a\nb";
  int builds = 0;
  window w([&](const Context& c) {
    Element a = TextAreaBase(c, &s).Label("a");
    if (builds++ == 0) a.Lines(2, 4).Placeholder("Write here");
  });
  EXPECT_EQ(w.ed("a").lines, (std::array<int, 2>{2, 4}));
  w.t->Frame();  EXPECT_EQ(w.ed("a").lines, (std::array<int, 2>{0, 0}));
  EXPECT_EQ(w.ed("a").placeholder, "Write here");
  EXPECT_TRUE(w.ed("a").multiline);
  ASSERT_NE(w.ed("a").area, nullptr);
}

TEST(TextInput, TextAreaHeightFollowsParagraphsAndLineLimits) {
  struct row {
    std::string text;
    std::array<int, 2> lines;
    float height;
  };
  const std::string tenLines(100, 'a');  // 10 code points per line at 100 wide
  const row rows[] = {
      {"1\n2\n3\n4\n5", {0, 0}, 100},  // no maximum: one line per paragraph...
      {"1", {0, 0}, 60},               // ...and at least three
      {tenLines, {2, 6}, 120},         // wrapped into 10 lines, limited to 6
      {"1", {2, 6}, 40},               // one line, raised to 2
  };
  for (const row& r : rows) {
    std::string s = r.text;
    window w([&](const Context& c) {
      Column(c).Children([&] {
        Element a = TextAreaBase(c, &s).Label("a").Width(100);
        if (r.lines[1] > 0) a.Lines(r.lines[0], r.lines[1]);
      });
    });
    EXPECT_EQ(w.stateOf("a")->h, r.height) << r.text;
  }
}

TEST(TextInput, SingleLineAlignmentAndScroll) {
  // The styled field's content box is 200 - 2 x (10 padding + 1 border) = 178 wide.
  std::string shortText = "abc", longText(30, 'x');
  bool focusLong = false;
  window w([&](const Context& c) {
    Column(c).AlignItems(AlignStart).Children([&] {
      TextInput(c, &shortText).Label("end").Width(200).TextAlign(2);
      TextInput(c, &longText).Label("long").Width(200);
      TextInput(c, &longText).Label("rtl").Width(200).Direction(1);
    });
  });
  EXPECT_EQ(w.ed("end").originX, 11 + 178 - 30);  // pushed to the right edge
  EXPECT_EQ(w.ed("long").scrollX, 0);
  EXPECT_EQ(w.ed("rtl").scrollX, 300 - 178 + 1);  // unfocused right to left: where it begins
  (void)focusLong;
  w.focus("long");
  w.t->Key(0, KeyEnd);
  EXPECT_EQ(w.ed("long").scrollX, 300 - 178 + 1);  // the caret 1 unit inside the right edge
  w.t->Key(0, KeyHome);
  EXPECT_EQ(w.ed("long").scrollX, 0);
  EXPECT_EQ(w.stateOf("long")->h, 20 + 2 * 6 + 2);  // one line, 1.5 x 4 padding, 1 border
}

TEST(TextInput, PasswordsShowBulletsForTextAndComposition) {
  std::string s;
  window w([&](const Context& c) {
    construct(c, [&](context& b) {
      node* n = textInput(b, &s, false);
      n->label = "p";
      editorOf(n->st)->password = true;
      return n;
    });
  });
  w.focus("p");
  w.t->Type("a😀");
  w.compose("b", 1);
  EXPECT_EQ(s, "a😀");
  ASSERT_NE(w.ed("p").layout, nullptr);
  EXPECT_EQ(w.ed("p").layout->Params.Text, "•••");
}

TEST(TextInput, TheCaretBlinksFor30SecondsAfterTheLastKey) {
  std::string s = "ab";
  window w([&](const Context& c) { TextInput(c, &s).Label("f"); });
  w.focus("f");
  w.t->Type("c");
  const Color accent = LightTheme().Accent;
  Time start = w.rt().blinkStart;
  struct moment {
    int ms;
    bool shown;
    bool repaintAsked;
  };
  const moment moments[] = {{0, true, true}, {700, false, true}, {1100, true, true}, {29500, false, true},
                            {30100, true, false}};
  for (const moment& m : moments) {
    w.clock.t = start + std::chrono::milliseconds(m.ms);
    w.t->Frame();
    auto carets = fills(w, accent);
    EXPECT_EQ(carets.size(), m.shown ? 1u : 0u) << m.ms;
    if (m.shown && !carets.empty()) {
      EXPECT_EQ(carets[0].W, 1);
    }
    EXPECT_EQ(w.rt().repaintAt != Time{}, m.repaintAsked) << m.ms;
  }
  // The next phase is asked for, not a constant rate.
  w.clock.t = start + std::chrono::milliseconds(700);
  w.t->Frame();
  EXPECT_EQ(w.rt().repaintAt, start + std::chrono::milliseconds(1060));
  // A picture taken once shows the caret however long its frames took, and asks for no blink.
  w.rt().stillPicture = true;
  for (const moment& m : moments) {
    w.clock.t = start + std::chrono::milliseconds(m.ms);
    w.rt().repaintAt = Time{};
    w.t->Frame();
    EXPECT_EQ(fills(w, accent).size(), 1u) << m.ms;
    EXPECT_EQ(w.rt().repaintAt, Time{}) << m.ms;
  }
}

// The caret of an empty, focused field stands before the placeholder, not on its first
// letter; for one-line fields and text areas alike. Drawn with the real text engine, whose
// glyphs the fixture's text system does not make.
TEST(TextInput, TheCaretOfAnEmptyFieldStandsBeforeThePlaceholder) {
  for (bool area : {false, true}) {
    SCOPED_TRACE(area ? "area" : "line");
    std::string s;
    Time now = Time{} + std::chrono::hours(1);
    Tester t(
        [&](const Context& c) {
          Element e = area ? TextAreaBase(c, &s) : TextInput(c, &s);
          e.Label("f").Placeholder("Do anything");
        },
        300, 100);
    t.rt().clock = [&] { return now; };
    t.Click("f");
    now = t.rt().blinkStart;
    t.rt().requestFrame();
    t.settle();
    const scene::Scene& sc = t.host().last();
    std::vector<scene::Rect> carets;
    const scene::Glyph* first = nullptr;
    for (const scene::Op& op : sc.Ops) {
      if (op.Kind == scene::Kind::Fill && op.Color == LightTheme().Accent.scene() && op.Rect.W <= 1) carets.push_back(op.Rect);
      if (op.Kind == scene::Kind::Glyphs && op.End > op.Start && first == nullptr) first = &sc.Glyphs[op.Start];
    }
    ASSERT_EQ(carets.size(), 1u);
    ASSERT_NE(first, nullptr);
    EXPECT_GE(first->X, carets[0].X + carets[0].W + 1);
  }
}

TEST(TextInput, TheBorderFollowsTheFieldsState) {
  std::string s;
  window w([&](const Context& c) {
    Column(c).AlignItems(AlignStart).Children([&] {
      TextInput(c, &s).Label("plain").Width(100);
      construct(c, [&](context& b) {
        node* n = textInput(b, &s, false);
        n->label = "invalid";
        n->width = length{100, lengthPx};
        n->invalid = true;
        return n;
      });
    });
  });
  Theme t = LightTheme();
  EXPECT_EQ(borders(w), (std::vector<scene::Color>{t.Border.scene(), t.Danger.scene()}));
  w.focus("plain");
  EXPECT_EQ(borders(w), (std::vector<scene::Color>{t.Accent.scene(), t.Danger.scene()}));
  w.focus("invalid");
  EXPECT_EQ(borders(w), (std::vector<scene::Color>{t.Border.scene(), t.Danger.scene()}));
  auto r = w.t->Find("plain");
  w.t->Move(r->X + 5, r->Y + 5);
  EXPECT_EQ(borders(w)[0], t.Border.Mix(t.Text, 0.25f).scene());
}

// ---- Styled ranges ----

TEST(TextRanges, MergeIntoSortedRunsTheLastGivenDeciding) {
  const Color red = RGBA(255, 0, 0, 255), blue = RGBA(0, 0, 255, 255), none;
  struct row {
    const char* name;
    std::vector<TextRange> in, out;
  };
  const row rows[] = {
      {"later colour wins", {{0, 10, red, 0}, {5, 15, blue, 0}}, {{0, 5, red, 0}, {5, 15, blue, 0}}},
      {"colour and weight decided apart",
       {{0, 10, red, 700}, {5, 15, none, 0}},
       {{0, 10, red, 700}, {10, 15, none, 0}}},
      {"gaps stay uncovered", {{0, 5, red, 0}, {8, 9, red, 0}}, {{0, 5, red, 0}, {8, 9, red, 0}}},
      {"equal neighbours join", {{0, 5, red, 400}, {5, 9, red, 400}}, {{0, 9, red, 400}}},
      {"nested range", {{0, 10, red, 0}, {2, 4, blue, 700}}, {{0, 2, red, 0}, {2, 4, blue, 700}, {4, 10, red, 0}}},
      {"given out of order", {{5, 9, blue, 0}, {0, 6, red, 0}}, {{0, 6, red, 0}, {6, 9, blue, 0}}},
      {"none", {}, {}},
  };
  editor e;
  for (const row& r : rows) {
    e.ranges = r.in;
    e.apart = false;
    e.sortRanges();
    EXPECT_EQ(e.ranges, r.out) << r.name;
    EXPECT_TRUE(e.apart);
    EXPECT_TRUE(e.merge.given.empty() && e.merge.points.empty() && e.merge.starts.empty());
  }
}

TEST(TextRanges, SpansShapeOnlyForWeightsAndSkipTheComposition) {
  const Color red = RGBA(255, 0, 0, 255);
  editor e;
  e.setText("abcdefgh");
  e.caret = e.anchor = 3;

  e.ranges = {{1, 6, red, 0}};
  e.apart = false;
  auto [key, paint] = e.rangeSpans(0, e.buf.n);
  EXPECT_EQ(key, "");  // colours only repaint
  ASSERT_NE(paint, nullptr);
  std::vector<int64_t> ends;
  for (const text::Span& s : *paint->styles) ends.push_back(s.End);
  EXPECT_EQ(ends, (std::vector<int64_t>{1, 6}));

  // A composition of two code points at the caret inside the range: the range is split
  // around it and everything after moves right.
  e.compose = "xy";
  std::tie(key, paint) = e.rangeSpans(0, e.buf.n);
  ASSERT_NE(paint, nullptr);
  ends.clear();
  std::vector<bool> colored;
  for (size_t i = 0; i < paint->styles->size(); i++) {
    ends.push_back((*paint->styles)[i].End);
    colored.push_back((*paint->spans)[i].Color.A != 0);
  }
  EXPECT_EQ(ends, (std::vector<int64_t>{1, 3, 5, 8}));
  EXPECT_EQ(colored, (std::vector<bool>{false, true, false, true}));

  e.compose.clear();
  e.ranges = {{1, 6, Color{}, 700}};
  e.apart = false;
  std::tie(key, paint) = e.rangeSpans(0, e.buf.n);
  EXPECT_NE(key, "");
  EXPECT_EQ(paint, nullptr);  // weights reshape, nothing to repaint
}

}  // namespace
}  // namespace kivo::ui
