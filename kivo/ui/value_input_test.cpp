// Build scopes and value inputs: the order in which controls built at different depths are
// delivered, queries that deliver what is due, toggles, and submits raised between frames.
#include <gtest/gtest.h>

#include "kivo/ui/list.h"
#include "kivo/ui/textinput_fixture_test.h"
#include "kivo/ui/value_input.h"

namespace kivo::ui {
namespace {

using fixture::window;

// A constructor whose core registers a value input and an action on its own node before it
// builds its children, and logs what happens.
Element outer(const Context& c, std::vector<std::string>& log, const std::function<void()>& children) {
  return construct(c, [&](context& b) {
    node* n = b.newElement(kindBox);
    onValueInput(n, [&log](node*) { log.push_back("outer input"); });
    onValueInput(n, [&log](node*) { log.push_back("outer input"); });  // still one registration
    afterInput(n, [&log] { log.push_back("outer action"); });
    b.children(n, children);
    log.push_back("outer core ends");
    return n;
  });
}

TEST(ValueInputs, EachIsDeliveredWhenItsOwnScopeCloses) {
  std::vector<std::string> log;
  std::string s = "a";
  bool logging = false;
  window w([&](const Context& c) {
    if (!logging) return;
    outer(c, log, [&] {
      Element f = TextInput(c, &s).Label("f");  // depth 2: its own endBuild delivers it
      log.push_back("inner built: " + s);
      log.push_back(f.Changed() ? "inner changed" : "inner unchanged");  // delivers only what is due
    });
    log.push_back("outer built");
  });
  logging = true;
  w.t->settle();
  w.focus("f");
  w.t->Key(0, KeyEnd);
  surfaceEvent typed;
  typed.Kind = evText;
  typed.Text = "b";
  w.rt().event(typed);
  log.clear();
  w.t->Frame();
  const std::vector<std::string> want = {"inner built: ab", "inner changed", "outer core ends",
                                         "outer input",     "outer action",  "outer built"};
  ASSERT_GE(log.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
}

TEST(ValueInputs, ToggleFlipsOnlyWhenEnabled) {
  bool on = false, off = false;
  int changes = 0;
  window w([&](const Context& c) {
    CheckboxBase(c, &on).Label("on").Size(20, 20).OnChange([&] { changes++; });
    CheckboxBase(c, &off).Label("off").Size(20, 20).Disabled(true).OnChange([&] { changes++; });
  });
  w.t->Click("on");
  w.t->Click("off");
  EXPECT_TRUE(on);
  EXPECT_FALSE(off);
  EXPECT_EQ(changes, 1);
}

TEST(ValueInputs, ASubmitRaisedBetweenFramesArrivesInTheNextFrame) {
  std::string s;
  int submits = 0;
  window w([&](const Context& c) { TextInput(c, &s).Label("f").OnSubmit([&] { submits++; }); });
  w.focus("f");
  state* st = w.stateOf("f");
  w.rt().noteSubmitted(st, ModShift);  // outside a frame
  EXPECT_TRUE(st->pendingSubmit);
  EXPECT_EQ(submits, 0);
  w.t->Frame();
  EXPECT_EQ(submits, 1);
  EXPECT_FALSE(st->pendingSubmit);
  EXPECT_EQ(st->submitMods, ModShift);
}


// A list of five labelled rows whose cursor is `selected`, built through the list's own
// builder the way a list constructor does.
struct listWindow {
  ListState s;
  int64_t selected = -1;
  int submits = 0;
  bool off = false;
  std::vector<std::string> names{"apple", "banana", "cherry", "date", "elder"};
  window w;

  listWindow()
      : w([this](const Context& c) {
          Box(c).Disabled(off).Children([&] {
            construct(c, [&](context& b) {
              node* e = b.newElement(kindBox);
              e->flags |= flagScrollY;
              e->height = length{200, lengthPx};
              buildList(&b, e, e, &s, static_cast<int64_t>(names.size()),
                        [&](int64_t i) { Text(c, names[static_cast<size_t>(i)]); });
              return e;
            })
                .Label("list")
                .OnSubmit([this] { submits++; });
          });
        }) {
    s.Selected = &selected;
    s.Label = [this](int64_t i) { return names[static_cast<size_t>(i)]; };
    w.t->settle();
  }
};

TEST(ValueInputs, ListRowsTakeClicksAndTheListTakesKeys) {
  listWindow l;
  ASSERT_TRUE(l.w.t->Click("banana"));
  EXPECT_EQ(l.selected, 1);
  EXPECT_EQ(l.w.t->Focused(), "list");  // the click focuses the list's owner
  l.w.t->Key(0, KeyDown);
  EXPECT_EQ(l.selected, 2);
  l.w.t->Key(0, KeyHome);
  EXPECT_EQ(l.selected, 0);
  l.w.t->Key(0, KeyE);  // type-ahead by the rows' labels
  EXPECT_EQ(l.selected, 4);
  l.w.t->Key(0, KeyEnter);
  EXPECT_EQ(l.submits, 1);

  // A double click chooses the row and submits the list.
  auto r = l.w.t->Find("date");
  ASSERT_TRUE(r.has_value());
  l.w.t->Click(r->X + 2, r->Y + 2);
  l.w.t->Click(r->X + 2, r->Y + 2);
  EXPECT_EQ(l.selected, 3);
  EXPECT_EQ(l.submits, 2);

  // A disabled list takes neither clicks nor keys.
  l.off = true;
  l.w.t->settle();
  l.w.t->Click("banana");
  l.w.t->Key(0, KeyUp);
  EXPECT_EQ(l.selected, 3);
}

}  // namespace
}  // namespace kivo::ui
