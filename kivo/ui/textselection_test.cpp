// Selectable static text driven through the headless tester. Texts are laid out in the
// fixture's text system: 10 pixels per code point, lines 20 high, one text per row.
#include <gtest/gtest.h>

#include <random>

#include "kivo/ui/keptfresh_test.h"
#include "kivo/ui/textinput_fixture_test.h"

namespace kivo::ui {
namespace {

using fixture::window;

// The selected parts of the scope's texts, as copy joins them.
std::string selected(window& w, const std::string& scope) {
  std::string out;
  for (const SelectedText& t : w.rt().selectedTexts(w.stateOf(scope)->id)) {
    if (!out.empty()) out += '\n';
    out += w.ed(t.Text).buf.slice(t.Start, t.End);
  }
  return out;
}

// A selectable column of texts.
std::function<void(const Context&)> texts(std::vector<std::string>* lines, float gap = 0) {
  return [lines, gap](const Context& c) {
    Column(c).Selectable().Label("scope").Gap(gap).AlignItems(AlignStart).Children([&] {
      for (const std::string& l : *lines) Text(c, l);
    });
  };
}

TEST(TextSelection, DraggingAcrossTextsSelectsAndCopiesTheirParts) {
  std::vector<std::string> lines = {"alpha beta", "second line", "third one"};
  window w(texts(&lines));
  w.t->Press(50, 10);
  w.t->Move(30, 50);
  w.t->Release(30, 50);
  EXPECT_EQ(selected(w, "scope"), " beta\nsecond line\nthi");
  w.command("copy");
  EXPECT_EQ(w.t->host().clipboard, " beta\nsecond line\nthi");
  // Each text's editor holds its share, which painting shows.
  EXPECT_EQ(w.ed("second line").selection(), (std::pair<int64_t, int64_t>{0, 11}));
  EXPECT_EQ(w.ed("alpha beta").selection(), (std::pair<int64_t, int64_t>{5, 10}));
  w.command("selectAll");
  EXPECT_EQ(selected(w, "scope"), "alpha beta\nsecond line\nthird one");
}

TEST(TextSelection, ADoublePressSelectsWordsWhileDragging) {
  std::vector<std::string> lines = {"alpha beta gamma"};
  window w(texts(&lines));
  w.t->Click(75, 10);
  w.t->Press(75, 10);
  EXPECT_EQ(selected(w, "scope"), "beta");
  w.t->Move(15, 10);
  EXPECT_EQ(selected(w, "scope"), "alpha beta");  // the first word stays selected
  w.t->Move(125, 10);
  EXPECT_EQ(selected(w, "scope"), "beta gamma");
  w.t->Release(125, 10);
}

TEST(TextSelection, APressBetweenTextsTakesTheNearestLine) {
  std::vector<std::string> lines = {"first", "second"};
  window w(texts(&lines, 20));  // rows at y 0..20 and 40..60
  struct row {
    float y;
    const char* text;
  };
  for (const row r : {row{30, "first"}, row{31, "second"}}) {
    w.t->Click(20, r.y);
    EXPECT_EQ(w.rt().selection.caret.id, w.stateOf(r.text)->id) << r.y;
  }
}

TEST(TextSelection, ControlsAndUnselectableElementsKeepTheirPresses) {
  int clicks = 0;
  window w([&](const Context& c) {
    Column(c).Selectable().Label("scope").AlignItems(AlignStart).Children([&] {
      if (ButtonBase(c).Label("button").Children([&] { Text(c, "press me"); }).Clicked()) clicks++;
      Box(c).Unselectable().Children([&] { Text(c, "quiet"); });
      Text(c, "plain");
    });
  });
  w.t->Click("button");
  w.t->Press(20, 30);
  w.t->Release(20, 30);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(w.rt().selection.scope, 0u);
  w.t->Press(20, 50);
  EXPECT_EQ(w.rt().selection.scope, w.stateOf("scope")->id);
}

TEST(TextSelection, StreamedTextKeepsItsSelectionReplacedTextLosesIt) {
  std::vector<std::string> lines = {"streaming"};
  window w(texts(&lines));
  w.t->Press(0, 10);
  w.t->Move(40, 10);
  w.t->Release(40, 10);
  ASSERT_EQ(selected(w, "scope"), "stre");
  lines[0] += " more";
  w.t->Frame();
  EXPECT_EQ(selected(w, "scope"), "stre");
  lines[0] = "replaced";
  w.t->Frame();
  EXPECT_EQ(w.rt().selection.scope, 0u);
}

// A selectable text streamed in random pieces of bytes (characters cut anywhere, broken
// sequences, line feeds), now and then replaced, cut short or given other last bytes: after
// every frame its editor holds what one set of the whole text makes, the same counts and
// paragraph offsets, and a selection made earlier stays while the text only grows.
TEST(TextSelection, AStreamedTextsEditorHoldsWhatASetOfItsWholeTextMakes) {
  const std::vector<std::string> bytes = {"a", " ", "\n", "\xC3", "\xA9", "\xE2", "\x80", "\x94", "\xF0", "\x9F",
                                          "\x98", "\xFF", "中", "😀", "Token12-"};
  for (uint32_t seed = 1; seed <= 6; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::string text = "start";
    window w([&](const Context& c) { Column(c).Selectable().Label("scope").Children([&] { Text(c, text).Label("text"); }); });
    w.t->Press(0, 10);
    w.t->Move(30, 10);
    w.t->Release(30, 10);
    bool selection = true;
    for (int step = 0; step < 60; step++) {
      SCOPED_TRACE(step);
      if (rng() % 12 == 0) {
        text = text.substr(0, rng() % (text.size() + 1));  // replaced by less of it
        selection = false;
      } else if (rng() % 6 == 0) {
        // Its last bytes read otherwise now, as a reference completed by the next token does.
        const std::string was = text;
        text.resize(text.size() - std::min<size_t>(text.size(), 1 + rng() % 6));
        for (int k = static_cast<int>(rng() % 4); k > 0; k--) text += bytes[rng() % bytes.size()];
        if (!text.starts_with(was)) selection = false;
      } else {
        for (int k = 1 + static_cast<int>(rng() % 5); k > 0; k--) text += bytes[rng() % bytes.size()];
      }
      w.t->Frame();
      const editor& ed = w.ed("text");
      buffer fresh;
      fresh.set(text);
      ASSERT_EQ(ed.buf.string(), text);
      ASSERT_EQ(ed.buf.n, fresh.n);
      ASSERT_EQ(ed.buf.units, fresh.units);
      ASSERT_EQ(ed.buf.count(), fresh.count());
      for (size_t i = 0; i < fresh.paras.size(); i++) {
        ASSERT_EQ(ed.buf.paras[i].rune, fresh.paras[i].rune);
        ASSERT_EQ(ed.buf.paras[i].byte, fresh.paras[i].byte);
        ASSERT_EQ(ed.buf.paras[i].units, fresh.paras[i].units);
      }
      if (selection) ASSERT_EQ(ed.buf.slice(std::min(ed.anchor, ed.caret), std::max(ed.anchor, ed.caret)), "sta");
      ASSERT_EQ(kivo::ui::testing::unsyncedEditors(w.rt()), "");
    }
  }
}

TEST(TextSelection, ACopyHookWritesDataInsteadOfText) {
  std::vector<SelectedText> seen;
  window w([&](const Context& c) {
    Column(c)
        .Selectable()
        .Label("scope")
        .AlignItems(AlignStart)
        .CopyData([&](const std::vector<SelectedText>& parts) {
          seen = parts;
          return transfer::New({transfer::NewItem({transfer::Bytes("text/markdown", "**x**")})});
        })
        .Children([&] {
          Text(c, "one");
          Text(c, "two");
        });
  });
  w.t->Press(10, 10);
  w.t->Move(20, 30);
  w.t->Release(20, 30);
  w.command("copy");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (SelectedText{w.stateOf("one")->id, "one", 1, 3}));
  EXPECT_EQ(seen[1], (SelectedText{w.stateOf("two")->id, "two", 0, 2}));
  ASSERT_TRUE(w.t->host().clipboardData.has_value());
  EXPECT_EQ(w.t->host().clipboard, "");
}

TEST(TextSelection, KeysMoveTheCaretEndAcrossTexts) {
  std::vector<std::string> lines = {"ab", "cd", "ef"};
  window w(texts(&lines));
  w.t->Click(10, 10);  // caret in "ab" at 1
  struct step {
    Modifiers mods;
    Key key;
    const char* want;
  };
  const step steps[] = {
      {ModShift, KeyRight, "b"},
      {ModShift, KeyRight, "b\n"},  // past the end of one text: the start of the next
      {ModShift, KeyRight, "b\nc"},
      {ModShift, KeyDown, "b\ncd\ne"},
      {ModShift, KeyDown, "b\ncd\nef"},  // below the last line of the last text: its end
      {ModShift, KeyLeft, "b\ncd\ne"},
      {ModCtrl | ModShift, KeyHome, "a"},
      {ModCtrl | ModShift, KeyEnd, "b\ncd\nef"},
  };
  for (const step& s : steps) {
    w.t->Key(s.mods, s.key);
    EXPECT_EQ(selected(w, "scope"), s.want) << s.want;
  }
  w.t->Key(ModCtrl, KeyA);
  EXPECT_EQ(selected(w, "scope"), "ab\ncd\nef");
  w.t->Key(ModCtrl, KeyC);
  EXPECT_EQ(w.t->host().clipboard, "ab\ncd\nef");
}

TEST(TextSelection, ASecondaryPressKeepsTheSelectionOnlyInsideIt) {
  std::vector<std::string> lines = {"context menu"};
  window w(texts(&lines));
  w.t->Press(0, 10);
  w.t->Move(70, 10);
  w.t->Release(70, 10);
  state* text = w.stateOf("context menu");
  EXPECT_TRUE(w.rt().textSelectionMenu(text, 30, 10));
  EXPECT_EQ(selected(w, "scope"), "context");
  EXPECT_TRUE(w.rt().textSelectionMenu(text, 100, 10));
  w.t->Frame();
  EXPECT_EQ(selected(w, "scope"), "");
  EXPECT_EQ(w.rt().selection.caret.at, 10);
}

TEST(TextSelection, DraggingAboveAScrollerScrollsItAtMost16PixelsAFrame) {
  window w([&](const Context& c) {
    Scroll(c).Label("scroller").Height(100).Selectable().Children([&] {
      for (int i = 0; i < 20; i++) Text(c, "line " + std::to_string(i));
    });
  });
  state* sc = w.stateOf("scroller");
  sc->scrollY = 200;
  w.t->Frame();
  w.t->Press(10, 50);
  surfaceEvent move;
  move.Kind = evPointerMove;
  move.Y = -10;  // 10 pixels above the scroller's top
  w.rt().event(move);
  for (double want : {184, 168, 152}) {
    w.t->Frame();
    EXPECT_EQ(sc->scrollY, want);
  }
  w.t->Release(10, -10);
}

// Random presses, drags, clicks, keys and commands over two scopes whose texts stream, change,
// come, go, turn disabled, and leave or join a scope with the box around them, some of them
// inside kept subtrees: after every step each text's editor holds what a sync visiting every
// text would leave in it, its share of the selection or nothing.
TEST(TextSelection, RandomStepsLeaveEveryEditorAsAFullSyncWould) {
  struct line {
    uint64_t id = 0;
    std::string text;
    uint64_t rev = 1;
    bool kept = false, off = false;
  };
  for (uint32_t seed = 1; seed <= 8; seed++) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return rng() % n; };
    uint64_t ids = 1;
    std::vector<line> a, b;
    auto add = [&](std::vector<line>& ls, const std::string& word) {
      const uint64_t id = ids++;
      ls.insert(ls.begin() + static_cast<std::ptrdiff_t>(pick(static_cast<uint32_t>(ls.size()) + 1)),
                line{id, word + " " + std::to_string(id), 1, pick(2) == 0, false});
    };
    for (int i = 0; i < 5; i++) add(a, "alpha");
    for (int i = 0; i < 3; i++) add(b, "beta");
    bool bSelects = true;
    auto rows = [](const Context& c, const std::vector<line>& ls) {
      for (const line& l : ls) {
        c.Key(anyKey(l.id));
        if (l.kept) {
          Memo(c, l.rev, [&] { Text(c, l.text).Disabled(l.off); });
        } else {
          Text(c, l.text).Disabled(l.off);
        }
      }
    };
    window w([&](const Context& c) {
      Column(c).Children([&] {
        Column(c).Selectable().Label("a").AlignItems(AlignStart).Children([&] {
          rows(c, a);
          Box(c).Size(30, 14).Focusable().Label("button");
        });
        Element around = Column(c).Label("b").AlignItems(AlignStart);
        if (bSelects) around.Selectable();
        around.Children([&] { rows(c, b); });
      });
    });
    const Key keys[] = {KeyLeft, KeyRight, KeyUp, KeyDown, KeyHome, KeyEnd, KeyTab};
    const Modifiers mods[] = {0, ModShift, ModCtrl | ModShift};
    for (int step = 0; step < 80; step++) {
      std::vector<line>& ls = pick(3) == 0 ? b : a;
      const float x = static_cast<float>(pick(400)), y = static_cast<float>(pick(260));
      const uint32_t what = pick(11);
      SCOPED_TRACE("step " + std::to_string(step) + ", change " + std::to_string(what));
      if (what <= 2 && !ls.empty()) {
        line& l = ls[pick(static_cast<uint32_t>(ls.size()))];
        if (what == 0) l.text += " more";           // streamed on
        if (what == 1) l.text = "other " + l.text;  // replaced
        if (what == 2) l.off = !l.off;
        l.rev++;
        w.rt().requestFrame();
        w.t->settle();
      } else if (what == 3) {
        if (ls.size() > 1 && pick(2) == 0) {
          ls.erase(ls.begin() + static_cast<std::ptrdiff_t>(pick(static_cast<uint32_t>(ls.size()))));
        } else {
          add(ls, "gamma");
        }
        w.rt().requestFrame();
        w.t->settle();
      } else if (what == 4) {
        bSelects = !bSelects;
        w.rt().requestFrame();
        w.t->settle();
      } else if (what == 5) {
        const float x2 = static_cast<float>(pick(400)), y2 = static_cast<float>(pick(260));
        w.t->Press(x, y, 0, pick(3) == 0 ? ModShift : 0);
        w.t->Move(x2, y2);
        if (pick(3) == 0) w.t->Key(ModShift, keys[pick(6)]);  // while the press holds
        w.t->Release(x2, y2);
      } else if (what == 6) {
        w.t->Click(x, y, 0, pick(2) == 0 ? ModShift : 0);
        if (pick(2) == 0) w.t->Click(x, y);  // a double press selects a word
      } else if (what == 7 || what == 8) {
        w.t->Key(mods[pick(3)], keys[pick(7)]);
      } else if (what == 9) {
        w.t->Click(x, y, 1);  // the menu's press
      } else {
        const char* cmds[] = {"selectAll", "copy"};
        w.command(cmds[pick(2)]);
      }
      ASSERT_EQ(kivo::ui::testing::unsyncedEditors(w.rt()), "");
    }
  }
}

}  // namespace
}  // namespace kivo::ui
