#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivo/ui/editor.h"
#include "kivo/ui/editor_fixture_test.h"

namespace kivo::ui {
namespace {

using fixture::fakeHost;
using fixture::relayout;
using fixture::singleLine;
using fixture::textArea;
using fixture::textSystem;

constexpr Modifiers Shift = ModShift, Ctrl = ModCtrl, Alt = ModAlt;

TEST(EditorKeys, WhichKeysAFieldTakes) {
  struct tc {
    const char* name;
    bool readOnly, multiline, emptyLeave;
    Modifiers mods;
    ui::Key key;
    bool wanted;
  };
  const tc cases[] = {
      {"single-line plain Up", false, false, false, 0, KeyUp, false},
      {"single-line Shift+Down", false, false, false, Shift, KeyDown, false},
      {"single-line Ctrl+Up", false, false, false, Ctrl, KeyUp, true},
      {"multi-line Up", false, true, false, 0, KeyUp, true},
      {"PageDown single-line", false, false, false, 0, KeyPageDown, false},
      {"Alt+Left", false, false, false, Alt, KeyLeft, false},
      {"Alt+Shift+Right", false, false, false, Alt | Shift, KeyRight, false},
      {"Ctrl+Left", false, false, false, Ctrl, KeyLeft, true},
      {"Enter", false, false, false, 0, KeyEnter, true},
      {"Shift+Enter", false, true, false, Shift, KeyEnter, true},
      {"Ctrl+Enter", false, true, false, Ctrl, KeyEnter, false},
      {"Escape", false, false, false, 0, KeyEscape, false},
      {"Tab", false, true, false, 0, KeyTab, false},
      {"F5", false, false, false, 0, KeyF1 + 4, false},
      {"browser back", false, false, false, 0, KeyBack, false},
      {"Backspace", false, false, false, Ctrl | Alt, KeyBackspace, true},
      {"Backspace in an empty field that leaves it", false, false, true, 0, KeyBackspace, false},
      {"Ctrl+Backspace in an empty field that leaves it", false, false, true, Ctrl, KeyBackspace, true},
      {"Delete with Super", false, false, false, ModSuper, KeyDelete, true},
      {"Ctrl+Z", false, false, false, Ctrl | Shift, KeyZ, true},
      {"Alt+V", false, false, false, Alt, KeyV, false},
      {"Ctrl+Q", false, false, false, Ctrl, KeyA + 16, false},
      {"plain Q", false, false, false, Shift, KeyA + 16, true},
      {"Ctrl+digit", false, false, false, Ctrl, Key0 + 1, false},
      {"read-only Left", true, false, false, 0, KeyLeft, false},
      {"read-only Shift+Left", true, false, false, Shift, KeyLeft, true},
      {"read-only Shift+End", true, true, false, Shift, KeyEnd, true},
      {"read-only Ctrl+C", true, false, false, Ctrl, KeyC, true},
      {"read-only Ctrl+Shift+C", true, false, false, Ctrl | Shift, KeyC, false},
      {"read-only Ctrl+V", true, false, false, Ctrl, KeyV, false},
      {"read-only Backspace", true, false, false, 0, KeyBackspace, false},
  };
  for (const tc& c : cases) {
    editor e;
    e.readOnly = c.readOnly;
    e.multiline = c.multiline;
    e.leaveEmptyBackspace = c.emptyLeave;
    if (!c.emptyLeave) e.setText("text");
    EXPECT_EQ(e.wants(c.mods, c.key), c.wanted) << c.name;
  }
}

TEST(EditorKeys, MovesAndDeletesOnOneLine) {
  struct tc {
    const char* name;
    int64_t anchor, caret;
    ui::Key key;
    Modifiers mods;
    std::string text;
    int64_t wantAnchor, wantCaret;
  };
  // "hello big world": words at 0..5, 6..9, 10..15.
  const tc cases[] = {
      {"Home", 7, 7, KeyHome, 0, "hello big world", 0, 0},
      {"Shift+End", 7, 7, KeyEnd, Shift, "hello big world", 7, 15},
      {"Ctrl+Right", 7, 7, KeyRight, Ctrl, "hello big world", 9, 9},
      {"Ctrl+Shift+Left", 7, 7, KeyLeft, Ctrl | Shift, "hello big world", 7, 6},
      {"Left", 7, 7, KeyLeft, 0, "hello big world", 6, 6},
      {"Shift+Right", 7, 7, KeyRight, Shift, "hello big world", 7, 8},
      {"Left collapses a selection", 3, 9, KeyLeft, 0, "hello big world", 3, 3},
      {"Right collapses a selection", 9, 3, KeyRight, 0, "hello big world", 9, 9},
      {"Up goes to the start", 7, 7, KeyUp, 0, "hello big world", 0, 0},
      {"Ctrl+Shift+Down extends to the end", 7, 7, KeyDown, Ctrl | Shift, "hello big world", 7, 15},
      {"Backspace", 7, 7, KeyBackspace, 0, "hello ig world", 6, 6},
      {"Backspace over a selection", 3, 9, KeyBackspace, 0, "hel world", 3, 3},
      {"Backspace at the start", 0, 0, KeyBackspace, 0, "hello big world", 0, 0},
      {"Ctrl+Backspace", 8, 8, KeyBackspace, Ctrl, "hello g world", 6, 6},
      {"Delete", 7, 7, KeyDelete, 0, "hello bg world", 7, 7},
      {"Delete at the end", 15, 15, KeyDelete, 0, "hello big world", 15, 15},
      {"Ctrl+Delete", 5, 5, KeyDelete, Ctrl, "hello world", 5, 5},
      {"Ctrl+A", 7, 7, KeyA, Ctrl, "hello big world", 0, 15},
      {"plain A does nothing as a key", 7, 7, KeyA, 0, "hello big world", 7, 7},
  };
  textSystem ts;
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = singleLine(*ts.sys, "hello big world");
    e->anchor = c.anchor;
    e->caret = c.caret;
    fakeHost host;
    e->key(host, c.key, c.mods);
    EXPECT_EQ(e->String(), c.text);
    EXPECT_EQ(e->anchor, c.wantAnchor);
    EXPECT_EQ(e->caret, c.wantCaret);
    if (c.text == "hello big world") {
      EXPECT_TRUE(e->undo.empty());  // no edit, no step
    }
  }
}

TEST(EditorKeys, GraphemeDeletion) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  struct tc {
    std::string text;
    int64_t caret;
    ui::Key key;
    std::string want;
  };
  const tc cases[] = {
      {"a" + family + "b", 6, KeyBackspace, "ab"},
      {"a" + family + "b", 1, KeyDelete, "ab"},
      {"xe\u0301y", 3, KeyBackspace, "xy"},
      {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 4, KeyBackspace, "\U0001F1EB\U0001F1F7"},
      {"a\r\nb", 3, KeyBackspace, "ab"},  // CR LF goes as one
  };
  textSystem ts;
  for (const tc& c : cases) {
    auto e = textArea(*ts.sys, c.text);
    e->caret = e->anchor = c.caret;
    fakeHost host;
    e->key(host, c.key, 0);
    EXPECT_EQ(e->String(), c.want) << c.text;
  }
}

TEST(EditorKeys, EnterSubmitsOrBreaksTheLine) {
  textSystem ts;
  fakeHost host;
  auto single = singleLine(*ts.sys, "ab");
  single->key(host, KeyEnter, Shift);
  EXPECT_EQ(single->String(), "ab");
  EXPECT_EQ(host.submits, 1);
  EXPECT_EQ(host.submitMods, Shift);
  EXPECT_EQ(host.consumed, 1);
  auto area = textArea(*ts.sys, "ab");
  area->caret = area->anchor = 1;
  area->key(host, KeyEnter, 0);
  EXPECT_EQ(area->String(), "a\nb");
  EXPECT_EQ(host.submits, 1);
}

TEST(EditorCommands, ClipboardAndHistory) {
  textSystem ts;
  struct tc {
    const char* name;
    bool password, readOnly;
    std::string command;
    std::string text, clipboard;
    int writes;
  };
  // "secret" with "cre" selected; the clipboard holds "X".
  const tc cases[] = {
      {"copy", false, false, "copy", "secret", "cre", 1},
      {"cut", false, false, "cut", "set", "cre", 1},
      {"copy in a password field", true, false, "copy", "secret", "X", 0},
      {"cut in a password field", true, false, "cut", "secret", "X", 0},
      {"paste", false, false, "paste", "seXt", "X", 0},
      {"paste and match style", false, false, "pasteAndMatchStyle", "seXt", "X", 0},
      {"delete", false, false, "delete", "set", "X", 0},
      {"unknown", false, false, "bold", "secret", "X", 0},
      {"read-only copy", false, true, "copy", "secret", "cre", 1},
      {"read-only cut", false, true, "cut", "secret", "X", 0},
      {"read-only paste", false, true, "paste", "secret", "X", 0},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = singleLine(*ts.sys, "secret");
    e->password = c.password;
    e->readOnly = c.readOnly;
    e->anchor = 2;
    e->caret = 5;
    fakeHost host;
    host.clipboard = "X";
    e->command(host, c.command);
    EXPECT_EQ(e->String(), c.text);
    EXPECT_EQ(host.clipboard, c.clipboard);
    EXPECT_EQ(host.clipboardWrites, c.writes);
  }

  auto e = singleLine(*ts.sys, "secret");
  e->readOnly = true;
  fakeHost host;
  e->command(host, "selectAll");
  EXPECT_EQ(e->selection(), (std::pair<int64_t, int64_t>{0, 6}));

  // Undo and redo by shortcut.
  auto f = singleLine(*ts.sys, "ab");
  f->insert("c");
  f->key(host, KeyZ, Ctrl);
  EXPECT_EQ(f->String(), "ab");
  f->key(host, KeyZ, Ctrl | Shift);
  EXPECT_EQ(f->String(), "abc");
  f->key(host, KeyZ, Ctrl);
  f->key(host, KeyY, Ctrl);
  EXPECT_EQ(f->String(), "abc");
}

TEST(EditorCommands, PasteHook) {
  textSystem ts;
  for (bool handled : {true, false}) {
    auto e = singleLine(*ts.sys, "ab");
    std::string offered;
    e->onPaste = [&](const std::string& text) {
      offered = text;
      return handled;
    };
    fakeHost host;
    host.clipboard = "pasted";
    e->command(host, "paste");
    EXPECT_EQ(offered, "pasted");
    EXPECT_EQ(host.consumed, 1);
    EXPECT_EQ(e->String(), handled ? "ab" : "abpasted");
  }
  // An empty clipboard inserts nothing and opens no step.
  auto e = singleLine(*ts.sys, "ab");
  fakeHost host;
  e->command(host, "paste");
  EXPECT_TRUE(e->undo.empty());
}

TEST(EditorKeys, TextKeyHook) {
  editor e;
  e.setText("draft");
  std::vector<bool> validInside;
  TextKey kept;
  e.onTextKey = [&](const TextKey& k) {
    validInside.push_back(k.valid());
    kept = k;
    if (k.Key == KeyUp) {
      k.SetText("previous message");
      return true;
    }
    return false;
  };
  EXPECT_TRUE(e.textKey(0, KeyUp));
  EXPECT_EQ(e.String(), "previous message");
  EXPECT_FALSE(e.textKey(Ctrl, KeyDown));
  EXPECT_EQ(validInside, (std::vector<bool>{true, true}));
  EXPECT_FALSE(e.keying);
  EXPECT_EQ(e.keySeq, 2u);
  // Outside the hook the key is stale: setting the text through it does nothing.
  EXPECT_FALSE(kept.valid());
  kept.SetText("late");
  EXPECT_EQ(e.String(), "previous message");
  // The hook's change is one undoable step.
  e.takeBack(false);
  EXPECT_EQ(e.String(), "draft");
}

// Visual moves over text of mixed direction. In "abc אבג" (a left-to-right paragraph) the
// Hebrew letters 4, 5, 6 are drawn right to left: the screen shows a b c ␠ ג ב א.
TEST(EditorBidi, CaretMovesAndCollapseFollowTheScreen) {
  textSystem ts;
  auto e = singleLine(*ts.sys, "abc \u05d0\u05d1\u05d2");
  fakeHost host;
  e->movePosition(4, text::Downstream, false);  // the screen's right end
  e->key(host, KeyLeft, Shift);
  e->key(host, KeyLeft, Shift);
  // Two letters to the left on the screen: א and ב, logically 4..6.
  EXPECT_EQ(e->caret, 6);
  EXPECT_EQ(e->anchor, 4);
  EXPECT_TRUE(e->visualSelection);
  EXPECT_EQ(e->selectedRanges(), (std::vector<text::Range>{{4, 6}}));
  EXPECT_EQ(e->selectedText(), "\u05d0\u05d1");
  // Left collapses to the end that is on the screen's left, which is the logical end.
  e->key(host, KeyLeft, 0);
  EXPECT_EQ(e->caret, 6);
  EXPECT_EQ(e->anchor, 6);
  EXPECT_FALSE(e->visualSelection);

  e->movePosition(4, text::Downstream, false);
  e->key(host, KeyLeft, Shift);
  e->key(host, KeyLeft, Shift);
  e->key(host, KeyRight, 0);
  EXPECT_EQ(e->caret, 4);

  // A selection that crosses the direction change covers two screen stretches logically
  // apart: from between b and c on the screen to between ב and ג.
  e->movePosition(2, text::Downstream, false);
  for (int i = 0; i < 3; ++i) e->key(host, KeyRight, Shift);
  EXPECT_EQ(e->selectedRanges(), (std::vector<text::Range>{{2, 4}, {6, 7}}));
  EXPECT_EQ(e->selectedText(), "c \u05d2");
  e->insert("X");  // one insertion in place of both stretches
  EXPECT_EQ(e->String(), "abX\u05d0\u05d1");
}

TEST(EditorBidi, WordMovesInARightToLeftParagraph) {
  textSystem ts;
  // "אב גד": a right-to-left paragraph; its logical end is on the screen's left.
  auto e = singleLine(*ts.sys, "\u05d0\u05d1 \u05d2\u05d3");
  fakeHost host;
  EXPECT_TRUE(e->caretParagraphRTL());
  e->key(host, KeyRight, Ctrl);  // logical backward: the start of the previous word
  EXPECT_EQ(e->caret, 3);
  e->key(host, KeyLeft, Ctrl);  // logical forward
  EXPECT_EQ(e->caret, 5);
  e->key(host, KeyRight, 0);  // one step right on the screen is one back in the text
  EXPECT_EQ(e->caret, 4);
}

TEST(EditorBidi, StepsAcrossParagraphs) {
  textSystem ts;
  fakeHost host;
  auto e = textArea(*ts.sys, "ab\ncd");
  e->movePosition(2, text::Upstream, false);
  e->key(host, KeyRight, Shift);  // from the end of a paragraph into the next one's start
  EXPECT_EQ(e->caret, 3);
  EXPECT_EQ(e->anchor, 2);
  EXPECT_EQ(e->selectedRanges(), (std::vector<text::Range>{{2, 3}}));
  e->key(host, KeyLeft, Shift);
  EXPECT_EQ(e->caret, 2);
  EXPECT_TRUE(e->selectedRanges().empty());

  // "אב" then "ab": the right-to-left paragraph ends on the screen's left, so Left at its
  // end enters the next paragraph, and Right at its start stays.
  auto r = textArea(*ts.sys, "\u05d0\u05d1\nab");
  r->movePosition(2, text::Downstream, false);
  r->key(host, KeyLeft, 0);
  EXPECT_EQ(r->caret, 3);
  r->movePosition(0, text::Downstream, false);
  r->key(host, KeyRight, 0);
  EXPECT_EQ(r->caret, 0);
  // Collapsing a selection that spans paragraphs follows the logical order.
  r->anchor = 1;
  r->caret = 4;
  r->key(host, KeyLeft, 0);
  EXPECT_EQ(r->caret, 1);
}

TEST(EditorVertical, LinesPagesAndRememberedColumn) {
  textSystem ts;
  fakeHost host;
  auto e = textArea(*ts.sys, "abcdef\nab\nabcdef");
  e->caret = e->anchor = 5;
  e->key(host, KeyDown, 0);
  EXPECT_EQ(e->caret, 9);  // the end of the short paragraph
  e->key(host, KeyDown, 0);
  EXPECT_EQ(e->caret, 15);  // the remembered column
  e->key(host, KeyUp, Shift);
  EXPECT_EQ(e->caret, 9);
  EXPECT_EQ(e->anchor, 15);
  e->key(host, KeyDown, 0);
  e->key(host, KeyDown, 0);  // below the last line: the end
  EXPECT_EQ(e->caret, 16);
  e->key(host, KeyLeft, 0);  // forgets the column
  e->key(host, KeyUp, 0);
  e->key(host, KeyUp, 0);
  EXPECT_EQ(e->caret, 5);
  e->key(host, KeyUp, 0);  // above the first line: the start
  EXPECT_EQ(e->caret, 0);

  // A field 200 high with 20-high lines pages by 9 lines.
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "l\n";
  auto p = textArea(*ts.sys, lines, 400, 200);
  p->caret = p->anchor = 0;
  host.elementHeight = 200;
  p->key(host, KeyPageDown, 0);
  EXPECT_EQ(p->buf.para(p->caret), 9);
  p->key(host, KeyPageUp, Shift);
  EXPECT_EQ(p->caret, 0);
  EXPECT_EQ(p->buf.para(p->anchor), 9);
}

TEST(EditorPointer, ClicksSelectCharactersWordsAndLines) {
  textSystem ts;
  auto e = singleLine(*ts.sys, "hello big world");
  e->press(1, 0, 32, 5);
  EXPECT_EQ(e->caret, 3);
  EXPECT_EQ(e->anchor, 3);
  e->pressMods = Shift;
  e->press(1, 0, 72, 5);  // Shift extends
  EXPECT_EQ(e->anchor, 3);
  EXPECT_EQ(e->caret, 7);
  e->pressMods = 0;
  e->press(2, 0, 72, 5);  // the word
  EXPECT_EQ(e->anchor, 6);
  EXPECT_EQ(e->caret, 9);
  e->drag(125, 5);  // dragging by words
  EXPECT_EQ(e->anchor, 6);
  EXPECT_EQ(e->caret, 15);
  e->drag(12, 5);  // back before the word: the first word's start, anchored at its end
  EXPECT_EQ(e->anchor, 9);
  EXPECT_EQ(e->caret, 0);
  e->press(3, 0, 72, 5);  // triple click in a single-line field: everything
  EXPECT_EQ(e->selection(), (std::pair<int64_t, int64_t>{0, 15}));
  e->drag(12, 5);  // and a drag after it changes nothing
  EXPECT_EQ(e->selection(), (std::pair<int64_t, int64_t>{0, 15}));
  e->press(1, 1, 12, 5);  // a secondary press is not a selection
  EXPECT_EQ(e->selection(), (std::pair<int64_t, int64_t>{0, 15}));

  // A triple click in a text area selects the visual line (wrapped at 100: "hello big "
  // and "world").
  auto a = textArea(*ts.sys, "hello big world", 100, 100);
  a->press(3, 0, 15, 25);
  EXPECT_EQ(a->anchor, 10);
  EXPECT_EQ(a->caret, 15);

  // Before the first layout a press does nothing.
  editor fresh;
  fresh.setText("abc");
  fresh.press(1, 0, 5, 5);
  EXPECT_FALSE(fresh.dragging);
}

// Selectable static text: multi-line and read-only on one wrapped layout ("hello big " and
// "world" at width 100).
TEST(EditorPointer, WrappedReadOnlyText) {
  textSystem ts;
  auto e = singleLine(*ts.sys, "hello big world");
  e->multiline = true;
  e->readOnly = true;
  relayout(*e, *ts.sys, 100);
  fakeHost host;
  e->caret = e->anchor = 2;
  e->key(host, KeyDown, Shift);
  EXPECT_EQ(e->anchor, 2);
  EXPECT_EQ(e->caret, 12);
  e->key(host, KeyHome, Shift);  // the start of the caret's visual line
  EXPECT_EQ(e->caret, 10);
  e->press(3, 0, 15, 25);
  EXPECT_EQ(e->selection(), (std::pair<int64_t, int64_t>{10, 15}));
  e->command(host, "copy");
  EXPECT_EQ(host.clipboard, "world");
  e->key(host, KeyBackspace, 0);
  EXPECT_EQ(e->String(), "hello big world");
}

TEST(EditorPointer, DragContinuesWhileThePointerIsHeld) {
  textSystem ts;
  auto e = singleLine(*ts.sys, "hello world");
  e->press(1, 0, 12, 5);
  fakeHost host;
  host.held = true;
  host.px = 78;
  e->process(host);
  EXPECT_EQ(e->anchor, 1);
  EXPECT_EQ(e->caret, 8);
  host.held = false;
  host.px = 100;
  e->process(host);
  EXPECT_EQ(e->caret, 8);
}

TEST(EditorComposition, DisplayPositionsAroundTheComposition) {
  textSystem ts;
  auto e = singleLine(*ts.sys, "abcd");
  e->caret = e->anchor = 2;
  e->compose = "XY";
  relayout(*e, *ts.sys);  // "abXYcd"
  EXPECT_EQ(e->toDisplay(1), 1);
  EXPECT_EQ(e->toDisplay(3), 5);
  struct tc {
    float x;
    int64_t pos;
  };
  for (tc c : {tc{12, 1}, tc{32, 2}, tc{42, 2}, tc{52, 3}, tc{200, 4}}) {
    EXPECT_EQ(e->hitPosition(c.x, 5).Index, c.pos) << c.x;
  }
  // A press commits the composition before it moves the caret.
  e->press(1, 0, 52, 5);
  EXPECT_EQ(e->String(), "abXYcd");
  EXPECT_EQ(e->compose, "");
}

}  // namespace
}  // namespace kivo::ui
