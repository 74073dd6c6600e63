// The input-method bridge: compositions and commits through the platform client the engine
// hands to its host, offsets in UTF-16 units with surrogate pairs, the adapter's guard, and
// a shared document with two writers.
#include <gtest/gtest.h>

#include "kivo/ui/textinput_fixture_test.h"

namespace kivo::ui {
namespace {

using fixture::window;

struct imeField {
  std::string s;
  window w;
  explicit imeField(std::string text)
      : s(std::move(text)), w([this](const Context& c) { TextInput(c, &s).Label("f").Width(300); }) {
    w.focus("f");
  }
  platform::TextInputClient& ime() { return *w.client(); }
  editor& ed() { return w.ed("f"); }
};

TEST(TextInputClient, CompositionLivesOutsideTheTextUntilCommitted) {
  imeField f("ab");
  ASSERT_NE(f.w.client(), nullptr);
  f.ime().SetMarkedText(nullptr, "日本", platform::TextRange{2, 2});
  EXPECT_EQ(f.ime().MarkedRange(), (platform::TextRange{2, 4}));
  EXPECT_EQ(f.ime().TextForRange(platform::TextRange{0, 4}), (std::pair<std::string, platform::TextRange>{"ab日本", {0, 4}}));
  EXPECT_EQ(f.ime().TextForRange(platform::TextRange{3, 9}), (std::pair<std::string, platform::TextRange>{"本", {3, 4}}));
  EXPECT_EQ(f.ime().Selection().Range, (platform::TextRange{4, 4}));
  auto* w = f.ed().client.get();
  EXPECT_EQ(w->virtualRune(3), 3);
  EXPECT_EQ(w->virtualRune(4), 4);
  f.w.t->settle();
  EXPECT_EQ(f.s, "ab");  // the bound string never holds the composition
  f.ime().ReplaceText(nullptr, "日本語");
  f.w.t->settle();
  EXPECT_EQ(f.s, "ab日本語");
  EXPECT_FALSE(f.ed().compositionActive);
  EXPECT_EQ(f.ime().MarkedRange(), std::nullopt);
}

TEST(TextInputClient, OffsetsCountSurrogatePairsAsTwoUnits) {
  imeField f("😀x");
  EXPECT_EQ(f.ime().Selection().Range, (platform::TextRange{3, 3}));
  // A range that begins inside the pair widens to its code point.
  EXPECT_EQ(f.ime().TextForRange(platform::TextRange{1, 3}), (std::pair<std::string, platform::TextRange>{"😀x", {0, 3}}));
  // A composition of one code point above U+FFFF: half of it rounds down to nothing.
  f.ime().SetMarkedText(nullptr, "😺", platform::TextRange{2, 2});
  EXPECT_EQ(f.ime().MarkedRange(), (platform::TextRange{3, 5}));
  EXPECT_EQ(f.ime().TextForRange(platform::TextRange{3, 4}), (std::pair<std::string, platform::TextRange>{"", {3, 3}}));
  EXPECT_EQ(f.ed().composeCaret, 1);
  // A selection inside the composition that splits the pair rounds down.
  f.ime().SetMarkedText(nullptr, "😺😺", platform::TextRange{1, 3});
  EXPECT_EQ(f.ed().composeSelected, (platform::TextRange{0, 2}));
  EXPECT_EQ(f.ed().composeCaret, 1);
}

TEST(TextInputClient, CompositionEventsCarryTheirCaretInUnits) {
  imeField f("");
  f.w.compose("a😀b", 2);  // the event's caret counts code points
  EXPECT_EQ(f.ed().compose, "a😀b");
  EXPECT_EQ(f.ed().composeSelected, (platform::TextRange{3, 3}));
  EXPECT_EQ(f.ed().composeCaret, 2);
  surfaceEvent commit;
  commit.Kind = evText;
  commit.Text = "a😀b";
  f.w.t->Send(commit);
  EXPECT_EQ(f.s, "a😀b");
  EXPECT_EQ(f.ed().compose, "");
}

TEST(TextInputClient, ASelectionGoesOnceWhenACompositionStarts) {
  imeField f("hello world");
  f.w.t->Key(ModShift, KeyLeft);
  f.w.t->Key(ModShift, KeyLeft);  // "ld" selected
  f.ime().SetMarkedText(nullptr, "x", platform::TextRange{1, 1});
  f.w.t->settle();
  EXPECT_EQ(f.s, "hello wor");
  f.ime().SetMarkedText(nullptr, "xy", platform::TextRange{2, 2});
  f.w.t->settle();
  EXPECT_EQ(f.s, "hello wor");  // updates leave the text alone
  f.ime().ReplaceText(nullptr, "XY");
  f.w.t->settle();
  EXPECT_EQ(f.s, "hello worXY");
  f.w.t->Key(ModCtrl, KeyZ);  // the deletion and the commit are one step
  EXPECT_EQ(f.s, "hello world");
}

TEST(TextInputClient, UnmarkCommitsAndKeepsTheSession) {
  imeField f("a");
  f.ime().SetMarkedText(nullptr, "b", platform::TextRange{1, 1});
  f.ime().UnmarkText();
  f.w.t->settle();
  EXPECT_EQ(f.s, "ab");
  EXPECT_TRUE(f.ed().compositionActive);
  EXPECT_EQ(f.ed().compose, "");
}

TEST(TextInputClient, AReplacementRangeReplacesCommittedText) {
  imeField f("kanji");
  platform::TextRange r{0, 5};
  f.ime().SetMarkedText(&r, "かんじ", platform::TextRange{3, 3});  // reconversion
  f.ime().ReplaceText(nullptr, "漢字");
  f.w.t->settle();
  EXPECT_EQ(f.s, "漢字");
  platform::TextRange tail{1, 2};
  f.ime().ReplaceText(&tail, "x");
  f.w.t->settle();
  EXPECT_EQ(f.s, "漢x");
}

TEST(TextInputClient, BoundsAnswerWithTheFirstGraphemeOfARange) {
  imeField f("abce\u0301fg");  // the cluster e + combining acute spans units 3..5
  platform::MeasuredRange m = f.ime().BoundsForRange(platform::TextRange{3, 6});
  EXPECT_EQ(m.Range, (platform::TextRange{3, 5}));
  EXPECT_TRUE(m.OK);
  state* st = f.w.stateOf("f");
  EXPECT_DOUBLE_EQ(m.Bounds.X, st->x + 11 + 30);  // border 1 and padding 10, three 10-wide letters
  EXPECT_DOUBLE_EQ(m.Bounds.W, 20);
  m = f.ime().BoundsForRange(platform::TextRange{0, 0});
  EXPECT_EQ(m.Range, (platform::TextRange{0, 0}));
  EXPECT_DOUBLE_EQ(m.Bounds.W, 1);
  // The text-input state's caret is the box of the selection's active end.
  EXPECT_DOUBLE_EQ(f.w.t->host().ime.Caret[0], st->x + 11 + 70);  // seven code points, 10 each
}

TEST(TextInputClient, PasswordFieldsExposeOnlyTheComposition) {
  std::string s = "secret";
  window w([&](const Context& c) {
    construct(c, [&](context& b) {
      node* n = textInput(b, &s, false);
      n->label = "p";
      editorOf(n->st)->password = true;
      return n;
    });
  });
  w.focus("p");
  platform::TextInputClient& ime = *w.client();
  EXPECT_EQ(ime.Selection().Range, (platform::TextRange{0, 0}));
  EXPECT_EQ(ime.TextForRange(platform::TextRange{0, 6}).first, "");
  ime.SetMarkedText(nullptr, "ab", platform::TextRange{2, 2});
  EXPECT_EQ(ime.MarkedRange(), (platform::TextRange{0, 2}));
  EXPECT_EQ(ime.TextForRange(platform::TextRange{0, 9}), (std::pair<std::string, platform::TextRange>{"ab", {0, 2}}));
  EXPECT_EQ(ime.Selection().Range, (platform::TextRange{2, 2}));
}

TEST(TextInputClient, ReadOnlyFieldsAnswerButRefuseChanges) {
  std::string s = "fixed";
  window w([&](const Context& c) {
    construct(c, [&](context& b) {
      node* n = textInput(b, &s, false);
      n->label = "r";
      editorOf(n->st)->readOnly = true;
      return n;
    });
  });
  w.focus("r");
  EXPECT_FALSE(w.t->host().ime.Active);  // no input method for a read-only imeField
  widgetTextInput& c = *w.ed("r").client;
  c.ReplaceText(nullptr, "x");
  c.SetMarkedText(nullptr, "y", platform::TextRange{1, 1});
  w.t->settle();
  EXPECT_EQ(s, "fixed");
  EXPECT_EQ(c.TextForRange(platform::TextRange{0, 5}).first, "fixed");
}

TEST(TextInputClient, TheAdapterAnswersOnlyForTheLiveTarget) {
  std::string a = "one", b = "two";
  bool disabled = false;
  window w([&](const Context& c) {
    TextInput(c, &a).Label("a").Disabled(disabled);
    TextInput(c, &b).Label("b");
  });
  w.focus("a");
  std::shared_ptr<void> held = w.t->host().ime.Client;
  auto* ime = static_cast<platform::TextInputClient*>(held.get());
  auto check = [&](const char* when) {
    EXPECT_EQ(ime->TextForRange(platform::TextRange{0, 3}).first, "") << when;
    EXPECT_EQ(ime->Selection().Range, (platform::TextRange{0, 0})) << when;
    EXPECT_FALSE(ime->BoundsForRange(platform::TextRange{0, 0}).OK) << when;
    ime->ReplaceText(nullptr, "x");
    w.t->settle();
    EXPECT_EQ(a, "one") << when;
  };
  EXPECT_EQ(ime->TextForRange(platform::TextRange{0, 3}).first, "one");

  surfaceEvent blur;
  blur.Kind = evBlurred;
  w.t->Send(blur);
  check("window without focus");
  surfaceEvent focus;
  focus.Kind = evFocused;
  w.t->Send(focus);

  w.focus("b");
  check("focus elsewhere");
  w.focus("a");
  disabled = true;
  w.t->Frame();
  check("disabled");
}

TEST(TextInputClient, LeavingAFieldCommitsItsComposition) {
  std::string a, b;
  window w([&](const Context& c) {
    TextInput(c, &a).Label("a");
    TextInput(c, &b).Label("b");
  });
  w.focus("a");
  w.client()->SetMarkedText(nullptr, "ka", platform::TextRange{2, 2});
  w.focus("b");
  EXPECT_EQ(a, "ka");
}

TEST(TextInputClient, TheSecondOfTwoWritersReloads) {
  auto doc = std::make_shared<TextBuffer>();
  doc->Set("shared");
  editor one, two;
  one.bindBuffer(doc);
  two.bindBuffer(doc);
  widgetTextInput c1(&one, nullptr, 1), c2(&two, nullptr, 2);
  one.publish = [&] { c1.publish(); };
  two.publish = [&] { c2.publish(); };
  one.caret = one.anchor = 6;
  two.caret = two.anchor = 0;
  c1.ReplaceText(nullptr, "!");
  EXPECT_EQ(doc->String(), "shared!");
  EXPECT_TRUE(one.bufferDirty);
  c2.ReplaceText(nullptr, ">");  // prepare loads the newer text first, so this one lands too
  EXPECT_EQ(doc->String(), ">shared!");
  // A write that raced another: the editor takes the document's text and drops its history.
  two.caret = two.anchor = 0;
  doc->Set("other");
  two.buf.replace(0, 0, "x");
  c2.publish();
  EXPECT_EQ(two.String(), "other");
  EXPECT_TRUE(two.undo.empty());
}

}  // namespace
}  // namespace kivo::ui
