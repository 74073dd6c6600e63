#include "kivo/ui/editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "kivo/ui/editor_fixture_test.h"

namespace kivo::ui {
namespace {

using fixture::fakeHost;
using fixture::manualClock;
using std::chrono::milliseconds;

struct clocked {
  manualClock clock;
  editor e;
  fakeHost host;

  explicit clocked(std::string_view text = "", bool multiline = true) {
    e.clock = [this] { return clock.t; };
    e.multiline = multiline;
    e.setText(text);
    e.caret = e.anchor = e.buf.n;
  }
  void type(std::string_view chars, int gapMs) {
    base::utf8::ForEachRune(chars, [&](char32_t, size_t at, size_t size) {
      clock.advance(milliseconds(gapMs));
      e.insert(chars.substr(at, size));
    });
  }
  void key(ui::Key k, Modifiers mods = 0, int gapMs = 100) {
    clock.advance(milliseconds(gapMs));
    e.key(host, k, mods);
  }
  std::string undone() {
    e.takeBack(false);
    return e.String();
  }
};

TEST(EditorHistory, GroupingOfTypingRuns) {
  struct tc {
    const char* name;
    std::function<void(clocked&)> script;
    std::string text;
    size_t steps;
    std::string afterOneUndo;
  };
  const tc cases[] = {
      {"pauses under a second", [](clocked& c) { c.type("abc", 300); }, "abc", 1, ""},
      {"a pause of a second", [](clocked& c) { c.type("ab", 300); c.type("c", 1000); }, "abc", 2, "ab"},
      {"a long steady run", [](clocked& c) { c.type("abcdefghij", 900); }, "abcdefghij", 1, ""},
      {"typing, one-grapheme backspace, typing",
       [](clocked& c) {
         c.type("ab", 100);
         c.key(KeyBackspace);
         c.type("c", 100);
       },
       "ac", 1, ""},
      {"backspace over a selection opens its own step",
       [](clocked& c) {
         c.type("ab", 100);
         c.e.selectAll();
         c.key(KeyBackspace);
       },
       "", 2, "ab"},
      {"a paste ends the typing run",
       [](clocked& c) {
         c.type("ab", 100);
         c.clock.advance(milliseconds(100));
         c.e.insert("XY");
         c.type("c", 100);
       },
       "abXYc", 3, "abXY"},
      {"a caret move ends the typing run",
       [](clocked& c) {
         c.type("ab", 100);
         c.e.move(0, false);
         c.type("c", 100);
       },
       "cab", 2, "ab"},
      {"typing over a selection is not typing",
       [](clocked& c) {
         c.type("ab", 100);
         c.e.anchor = 0;
         c.type("x", 100);
         c.type("y", 100);
       },
       "xy", 3, "x"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    clocked t;
    c.script(t);
    EXPECT_EQ(t.e.String(), c.text);
    EXPECT_EQ(t.e.undo.size(), c.steps);
    EXPECT_EQ(t.undone(), c.afterOneUndo);
  }

  clocked t;
  t.type("abc", 300);
  ASSERT_EQ(t.e.undo.size(), 1u);
  EXPECT_EQ(t.e.undo[0].changes.size(), 1u);  // consecutive typing grows one change
}

TEST(EditorHistory, UndoRedoRestoreTextAndSelection) {
  clocked t("hello world");
  t.e.anchor = 6;
  t.e.caret = 11;
  t.e.insert("there");
  EXPECT_EQ(t.e.String(), "hello there");
  EXPECT_EQ(t.e.caret, 11);
  t.e.takeBack(false);
  EXPECT_EQ(t.e.String(), "hello world");
  EXPECT_EQ(t.e.anchor, 6);  // the selection as it was
  EXPECT_EQ(t.e.caret, 11);
  t.e.takeBack(true);
  EXPECT_EQ(t.e.String(), "hello there");
  EXPECT_EQ(t.e.anchor, 11);
  EXPECT_EQ(t.e.caret, 11);
  // After an undo the next edit, typing included, opens a new step and empties redo.
  t.e.takeBack(false);
  t.e.move(11, false);
  t.type("!", 10);
  EXPECT_TRUE(t.e.redo.empty());
  EXPECT_EQ(t.e.undo.size(), 1u);
  EXPECT_EQ(t.undone(), "hello world");
  t.e.takeBack(true);
  t.e.takeBack(true);  // nothing left to redo
  EXPECT_EQ(t.e.String(), "hello world!");
  clocked fresh("untouched");
  fresh.e.takeBack(false);
  fresh.e.takeBack(true);
  EXPECT_EQ(fresh.e.String(), "untouched");
}

TEST(EditorHistory, KeepsTheNewest200Steps) {
  clocked t;
  for (int i = 0; i < 201; ++i) t.type(std::string(1, static_cast<char>('a' + i % 26)), 1000);
  EXPECT_EQ(t.e.undo.size(), kUndoLimit);
  int undone = 0;
  while (!t.e.undo.empty()) {
    t.e.takeBack(false);
    ++undone;
  }
  EXPECT_EQ(undone, 200);
  EXPECT_EQ(t.e.String(), "a");  // the first step is the one that was dropped
}

TEST(EditorHistory, ProgramTextJoinsTheLastStep) {
  clocked t("x");
  EXPECT_TRUE(t.e.undo.empty());  // setText with no history records nothing
  t.type("ab", 100);
  t.key(KeyBackspace);
  t.type("c", 100);
  ASSERT_EQ(t.e.undo.size(), 1u);
  ASSERT_EQ(t.e.undo[0].changes.size(), 2u);
  t.e.setText("program");
  EXPECT_EQ(t.e.String(), "program");
  EXPECT_EQ(t.e.caret, 3);  // limited to the new length
  ASSERT_EQ(t.e.undo[0].changes.size(), 1u);
  EXPECT_TRUE(t.e.undo[0].changes[0].app);
  EXPECT_EQ(t.undone(), "x");
  t.e.takeBack(true);
  EXPECT_EQ(t.e.String(), "program");

  clocked fresh;
  fresh.e.setText("set twice");
  fresh.e.takeBack(false);
  EXPECT_EQ(fresh.e.String(), "set twice");
}

TEST(EditorEdits, LineBreaksOfInsertedText) {
  struct tc {
    bool multiline;
    std::string pasted, text;
  };
  const tc cases[] = {
      {false, "a\r\nb", "a b"},  // CR LF becomes one LF, then a space
      {false, "a\rb\nc", "a b c"},
      {true, "a\r\nb", "a\nb"},
      {true, "a\rb", "a\rb"},  // a lone CR is an ordinary character
  };
  for (const tc& c : cases) {
    clocked t("", c.multiline);
    t.e.insert(c.pasted);
    EXPECT_EQ(t.e.String(), c.text) << c.pasted;
  }
}

TEST(EditorEdits, ReadOnlyRefusesChanges) {
  clocked t("fixed");
  t.e.readOnly = true;
  t.e.selectAll();
  t.e.insert("x");
  t.e.deleteRange(0, 2);
  t.key(KeyBackspace);
  t.key(KeyDelete);
  t.key(KeyEnter);
  t.e.command(t.host, "cut");
  t.e.command(t.host, "paste");
  t.e.queue.push_back({editCompose, 0, KeyUnknown, "ka", 2});
  t.e.process(t.host);
  EXPECT_EQ(t.e.String(), "fixed");
  EXPECT_EQ(t.e.compose, "");
  EXPECT_TRUE(t.e.undo.empty());
}

TEST(EditorEvents, CompositionAndCommittedText) {
  clocked t("hello");
  t.e.selectAll();
  // A composition replaces the selection: the selection goes first.
  t.e.queue.push_back({editCompose, 0, KeyUnknown, "ka", 9});
  t.e.process(t.host);
  EXPECT_EQ(t.e.String(), "");
  EXPECT_EQ(t.e.compose, "ka");
  EXPECT_EQ(t.e.composeCaret, 2);  // limited to the composition
  // Committed text drops the composition instead of committing it.
  t.e.queue.push_back({editText, 0, KeyUnknown, "X"});
  t.e.process(t.host);
  EXPECT_EQ(t.e.String(), "X");
  EXPECT_EQ(t.e.compose, "");

  // A key commits the composition first, then acts.
  t.e.queue.push_back({editCompose, 0, KeyUnknown, "ab", 1});
  t.e.queue.push_back({editKey, 0, KeyLeft, ""});
  t.e.process(t.host);
  EXPECT_EQ(t.e.String(), "Xab");
  EXPECT_EQ(t.e.caret, 2);

  // An empty commit after a composition changes nothing and keeps redo.
  t.e.takeBack(false);
  size_t redo = t.e.redo.size();
  t.e.queue.push_back({editCompose, 0, KeyUnknown, "zz", 2});
  t.e.queue.push_back({editText, 0, KeyUnknown, ""});
  t.e.process(t.host);
  EXPECT_EQ(t.e.compose, "");
  EXPECT_EQ(t.e.redo.size(), redo);
}

TEST(EditorEvents, ReplaceMovesTheSelectionFirst) {
  clocked t("abcdef");
  t.e.queue.push_back({editText, 0, KeyUnknown, "X", 0, true, 1, 3});
  t.e.process(t.host);
  EXPECT_EQ(t.e.String(), "aXdef");
  // Ends beyond the text: the selection goes to the end.
  t.e.queue.push_back({editText, 0, KeyUnknown, "!", 0, true, 50, 99});
  t.e.process(t.host);
  EXPECT_EQ(t.e.String(), "aXdef!");
  // A visual selection left from before does not decide what the event replaces.
  t.e.visualSelection = true;
  t.e.selected = {{0, 2}};
  t.e.queue.push_back({editText, 0, KeyUnknown, "-", 0, true, 5, 6});
  t.e.process(t.host);
  EXPECT_EQ(t.e.String(), "aXdef-");
}

TEST(EditorEvents, EventsQueuedWhileProcessingWaitForTheNextPass) {
  clocked t("ab");
  t.e.onPaste = [&](const std::string& text) {
    t.e.queue.push_back({editText, 0, KeyUnknown, "[" + text + "]"});
    return true;
  };
  t.host.clipboard = "p";
  t.e.queue.push_back({editCommand, 0, KeyUnknown, "paste"});
  t.e.process(t.host);
  EXPECT_EQ(t.e.String(), "ab");
  ASSERT_EQ(t.e.queue.size(), 1u);
  t.e.process(t.host);
  EXPECT_EQ(t.e.String(), "ab[p]");
  EXPECT_TRUE(t.e.queue.empty());
}

// Random edits keep the text equal to a plain string of the same edits made byte by byte,
// with the caret right after what each edit put in; undoing every step restores the earlier
// texts exactly, one by one back to the original, and redoing them all gives the final text
// back. In rope mode the document follows every edit. Texts of broken sequences (lead bytes
// cut short, stray continuation bytes, typed text among them) put joins among the edits:
// removing what stood between a lead byte and the continuation bytes it lacks, or inserting
// either next to the other, makes one character of them, so the code points around the edit
// are not those its own text would give.
TEST(EditorHistory, RandomEditsAgainstAStringModel) {
  struct kind {
    const char* name;
    uint32_t seeds;
    std::vector<std::string> fragments;
  };
  const kind kinds[] = {
      {"characters", 12, {"a", "b", " ", "\n", "é", "中", "😀", "e\u0301", "\r", "\U0001F1EB\U0001F1F7"}},
      {"broken sequences",
       40,
       {"a", "\n", "\r", "é", "€", "\xC3", "\xA9", "\xE2", "\x82", "\xAC", "\xE2\x82", "\x82\xAC", "\xF0",
        "\xF0\x9F", "\x9F", "\x98\x80", "\xFF", "e\xCC\x81"}},
  };
  for (const kind& k : kinds) {
    for (bool rope : {false, true}) {
      for (uint32_t seed = 1; seed <= k.seeds; ++seed) {
        SCOPED_TRACE(std::string(k.name) + ", seed " + std::to_string(seed) + (rope ? " (rope)" : ""));
        std::mt19937 rng(seed);
        auto fragment = [&] { return k.fragments[rng() % k.fragments.size()]; };
        std::string original;
        for (int i = 0; i < 12; ++i) original += fragment();

        clocked t(original);
        auto doc = std::make_shared<TextBuffer>(original);
        if (rope) t.e.bindBuffer(doc);
        std::string model = original;
        // The text before each undoable step, and before each redoable one.
        std::vector<std::string> befores, afters;
        auto bytes = [&](int64_t pos) { return base::utf8::TruncateRunes(model, static_cast<size_t>(pos)).size(); };
        // The caret after an edit: past the code point that holds the last byte put in, or
        // right at the edit when nothing was.
        int64_t wantCaret = 0;
        auto caretAfter = [&](size_t end) {
          wantCaret = 0;
          for (size_t i = 0; i < end; ++wantCaret) {
            i += static_cast<size_t>(base::utf8::DecodeRune(std::string_view(model).substr(i)).size);
          }
        };
        auto modelReplace = [&](int64_t a, int64_t b, const std::string& text) {
          size_t ba = bytes(a), bb = bytes(b);
          model = model.substr(0, ba) + text + model.substr(bb);
          caretAfter(ba + text.size());
        };
        // The text and the selection as the model has them.
        auto check = [&](const std::string& at) {
          if (rope) t.e.publishBuffer();
          ASSERT_EQ(t.e.String(), model) << at;
          const int64_t n = static_cast<int64_t>(base::utf8::RuneCount(model));
          ASSERT_EQ(t.e.buf.n, n) << at;
          ASSERT_TRUE(t.e.caret >= 0 && t.e.caret <= n && t.e.anchor >= 0 && t.e.anchor <= n)
              << at << ": caret " << t.e.caret << " anchor " << t.e.anchor << " of " << n;
          if (rope) {
            ASSERT_EQ(doc->String(), model) << at;
          }
        };

        for (int step = 0; step < 150; ++step) {
          int64_t n = t.e.buf.n;
          t.clock.advance(milliseconds(rng() % 1500));
          std::string before = model;
          size_t steps = t.e.undo.size();
          int op = static_cast<int>(rng() % 9);
          const std::string at = "step " + std::to_string(step) + " op " + std::to_string(op);
          if (op <= 5) {  // each edit sets the selection it works on
            t.e.visualSelection = false;
            t.e.selected.clear();
          }
          if (op <= 2) {  // type one code point at a collapsed caret
            t.e.caret = t.e.anchor = std::uniform_int_distribution<int64_t>(0, n)(rng);
            std::string p = fragment();
            std::string c(base::utf8::TruncateRunes(p, 1));
            modelReplace(t.e.caret, t.e.caret, c);
            t.e.insert(c);
          } else if (op == 3) {  // replace a selection
            std::string text = fragment() + fragment();
            std::string stored = text;
            for (size_t i = 0; i + 1 < stored.size(); ++i) {
              if (stored[i] == '\r' && stored[i + 1] == '\n') stored.erase(i, 1);
            }
            if (rng() % 2) {
              int64_t a = std::uniform_int_distribution<int64_t>(0, n)(rng);
              int64_t b = std::uniform_int_distribution<int64_t>(0, n)(rng);
              t.e.anchor = a;
              t.e.caret = b;
              if (a != b || !stored.empty()) modelReplace(std::min(a, b), std::max(a, b), stored);
            } else {
              // The ranges of a visual selection, in order, some side by side or empty: the
              // first takes the text, the others are emptied, from the last to the first.
              std::vector<int64_t> ends(2 * (1 + rng() % 3));
              for (int64_t& e : ends) e = std::uniform_int_distribution<int64_t>(0, n)(rng);
              std::sort(ends.begin(), ends.end());
              t.e.visualSelection = true;
              t.e.selected.clear();
              std::vector<std::pair<size_t, size_t>> spans;
              for (size_t i = 0; i < ends.size(); i += 2) {
                t.e.selected.push_back({ends[i], ends[i + 1]});
                spans.emplace_back(bytes(ends[i]), bytes(ends[i + 1]));
              }
              if (ends.front() != ends.back() || !stored.empty()) {
                for (size_t i = spans.size(); i-- > 0;) {
                  model.replace(spans[i].first, spans[i].second - spans[i].first, i == 0 ? stored : "");
                }
                caretAfter(spans[0].first + stored.size());
              }
            }
            t.e.insert(text);
          } else if (op == 4) {  // delete a range
            int64_t a = std::uniform_int_distribution<int64_t>(0, n)(rng);
            int64_t b = std::uniform_int_distribution<int64_t>(a, std::min(n, a + 4))(rng);
            modelReplace(a, b, "");
            t.e.deleteRange(a, b);
          } else if (op == 5) {  // Backspace or Delete of one grapheme at the caret
            int64_t c = std::uniform_int_distribution<int64_t>(0, n)(rng);
            t.e.caret = t.e.anchor = c;
            if (rng() % 2) {
              modelReplace(t.e.graphemes.prev(t.e.buf, c), c, "");
              t.e.key(t.host, KeyBackspace, 0);
            } else {
              modelReplace(c, t.e.graphemes.next(t.e.buf, c), "");
              t.e.key(t.host, KeyDelete, 0);
            }
          } else if (op <= 7) {  // undo
            if (!befores.empty()) {
              afters.push_back(model);
              model = befores.back();
              befores.pop_back();
            }
            t.e.takeBack(false);
          } else {  // redo
            if (!afters.empty()) {
              befores.push_back(model);
              model = afters.back();
              afters.pop_back();
            }
            t.e.takeBack(true);
          }
          if (op <= 5 && t.e.undo.size() > steps) {
            befores.push_back(before);
            afters.clear();
          }
          ASSERT_NO_FATAL_FAILURE(check(at));
          if (op <= 5 && model != before) {
            ASSERT_EQ(t.e.caret, wantCaret) << at;
            ASSERT_EQ(t.e.anchor, wantCaret) << at;
          }
        }
        ASSERT_EQ(t.e.undo.size(), befores.size());
        // Undo everything, then redo everything, each step giving back the text it left.
        while (!befores.empty()) {
          afters.push_back(model);
          model = befores.back();
          befores.pop_back();
          t.e.takeBack(false);
          ASSERT_NO_FATAL_FAILURE(check("undoing, " + std::to_string(befores.size()) + " left"));
        }
        EXPECT_TRUE(t.e.undo.empty());
        EXPECT_EQ(t.e.String(), original);
        while (!afters.empty()) {
          befores.push_back(model);
          model = afters.back();
          afters.pop_back();
          t.e.takeBack(true);
          ASSERT_NO_FATAL_FAILURE(check("redoing, " + std::to_string(afters.size()) + " left"));
        }
        EXPECT_TRUE(t.e.redo.empty());
      }
    }
  }
}

}  // namespace
}  // namespace kivo::ui
