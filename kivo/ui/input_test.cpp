// Input dispatch, shortcuts, focus, scopes and the accessibility tree, driven through the
// headless tester. Layouts are columns of fixed-height boxes, so positions are known: the
// n-th 20-pixel box of the root spans y = 20n .. 20n + 20.
#include <gtest/gtest.h>

#include <random>

#include "kivo/ui/api.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/keptfresh_test.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {
namespace {

TEST(Pointer, CaptureDecidesTheClick) {
  int clicks = 0;
  Tester t(
      [&](const Context& c) {
        if (ButtonBase(c).Height(20).Label("b").Clicked()) clicks++;
        Box(c).Height(20);
      },
      100, 100);
  // Press on the button, release outside: no click.
  t.Press(10, 10);
  t.Release(10, 30);
  EXPECT_EQ(clicks, 0);
  // Press, move out and back in, release: one click.
  t.Press(10, 10);
  t.Move(10, 30);
  t.Move(10, 12);
  t.Release(10, 12);
  EXPECT_EQ(clicks, 1);
}

// Random presses, drags, clicks and keys on buttons that come and go: each click reaches the
// build once, and the end of every pass leaves no input behind on the states it saw, while a
// state that was not built keeps its input for the pass that builds it.
TEST(Pointer, RandomInputReachesOnePassAndIsClearedThere) {
  std::mt19937 rng(5);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  bool showB = true;
  std::array<int, 3> clicks{}, right{};
  Tester t(
      [&](const Context& c) {
        for (int i = 0; i < 3; i++) {
          if (i == 1 && !showB) {
            Box(c).Height(20);
            continue;
          }
          Element b = ButtonBase(c).Height(20).Label(std::string(1, static_cast<char>('a' + i))).Focusable();
          if (b.Clicked()) clicks[static_cast<size_t>(i)]++;
          if (b.RightClicked()) right[static_cast<size_t>(i)]++;
        }
      },
      100, 100);
  std::array<int, 3> wantClicks{}, wantRight{};
  for (int step = 0; step < 300; step++) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int i = pick(3);
    const float y = 20.0f * static_cast<float>(i) + 10;
    const bool there = i != 1 || showB;
    switch (pick(7)) {
      case 0:
        t.Click(10, y);
        if (there) wantClicks[static_cast<size_t>(i)]++;
        break;
      case 1:
        t.Click(10, y, 1);
        if (there) wantRight[static_cast<size_t>(i)]++;
        break;
      case 2:  // a drag that ends outside: no click
        t.Press(10, y);
        t.Move(10 + static_cast<float>(pick(30)), y + 5);
        t.Release(10, 90);
        break;
      case 3:  // a press held over frames, then released on the button
        t.Press(10, y);
        t.rt().requestFrame();
        t.Frame();
        t.Release(10, y);
        if (there) wantClicks[static_cast<size_t>(i)]++;
        break;
      case 4:
        showB = !showB;
        t.rt().requestFrame();
        t.Frame();
        break;
      case 5:
        if (t.Key(0, KeyTab) && pick(2) == 0) {
          const std::string f = t.Focused();
          t.Key(0, KeyEnter);
          if (f.size() == 1) wantClicks[static_cast<size_t>(f[0] - 'a')]++;
        }
        break;
      default:
        t.rt().requestFrame();
        t.Frame();
        break;
    }
    ASSERT_EQ(kivo::ui::testing::inputLeftOver(t.rt()), 0u);
    ASSERT_EQ(clicks, wantClicks);
    ASSERT_EQ(right, wantRight);
  }
}

TEST(Pointer, HoverAndPressedFollowThePointer) {
  bool hovered = false, pressed = false;
  Tester t(
      [&](const Context& c) {
        Element b = ButtonBase(c).Height(20);
        hovered = b.Hovered();
        pressed = b.Pressed();
        Box(c).Height(20);
      },
      100, 100);
  t.Move(10, 10);
  EXPECT_TRUE(hovered);
  t.Move(10, 30);
  EXPECT_FALSE(hovered);
  t.Press(10, 10);
  EXPECT_TRUE(pressed);
  // Captured: dragged outside, it is not pressed until it comes back (the captured element
  // stays hovered).
  t.Move(10, 30);
  EXPECT_FALSE(pressed);
  EXPECT_TRUE(hovered);
  t.Move(10, 15);
  EXPECT_TRUE(pressed);
  t.Release(10, 15);
  EXPECT_FALSE(pressed);
}

TEST(Pointer, LosingWindowFocusReleasesTheCaptureWithoutAClick) {
  int clicks = 0, ups = 0;
  Tester t(
      [&](const Context& c) {
        if (Box(c).Height(20).HandleInput([&](const InputEvent& e) {
              if (e.Kind == InputPointerUp) ups++;
              return e.Kind == InputPointerDown;
            }).Clicked())
          clicks++;
      },
      100, 100);
  t.Press(10, 10);
  surfaceEvent blur;
  blur.Kind = evBlurred;
  t.Send(blur);
  EXPECT_EQ(ups, 1);
  EXPECT_EQ(t.rt().pressed, nullptr);
  EXPECT_EQ(clicks, 0);
}

TEST(Pointer, HandlersGetLocalCoordinates) {
  std::vector<std::pair<float, float>> seen;
  Tester t(
      [&](const Context& c) {
        Box(c).Height(20);
        Box(c).Height(40).Padding({3}).HandleInput([&](const InputEvent& e) {
          if (e.Kind == InputPointerDown) seen.emplace_back(e.X, e.Y);
          return true;
        });
      },
      100, 100);
  t.Press(15, 35);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (std::pair<float, float>{15, 15}));
}

TEST(Wheel, ScrollsTheInnermostBoxThatMovesAndPassesTheRestOn) {
  // An outer box of 100 pixels holding 300 (an inner box of 50 holding 80, then 250 more).
  uint64_t outerID = 0, innerID = 0;
  Tester t(
      [&](const Context& c) {
        Element outer = Scroll(c).Height(100);
        outerID = outer.ID();
        outer.Children([&] {
          Element inner = Scroll(c).Height(50).Shrink(0);
          innerID = inner.ID();
          inner.Children([&] { Box(c).Height(80).Shrink(0); });
          Box(c).Height(250).Shrink(0);
        });
      },
      100, 100);
  state* outer = t.rt().stateOf(outerID);
  state* inner = t.rt().stateOf(innerID);
  t.Wheel(10, 10, 0, 20);
  EXPECT_EQ(inner->scrollY, 20);
  EXPECT_EQ(outer->scrollY, 0);
  t.Wheel(10, 10, 0, 20);  // the inner box reaches its end (30)
  EXPECT_EQ(inner->scrollY, 30);
  t.Wheel(10, 10, 0, 20);  // now the enclosing box scrolls
  EXPECT_EQ(inner->scrollY, 30);
  EXPECT_EQ(outer->scrollY, 20);
  // Shift turns a vertical step into a horizontal one: nothing here scrolls sideways.
  t.Wheel(10, 10, 0, 20, ModShift);
  EXPECT_EQ(outer->scrollY, 20);
}

TEST(Keys, ShortcutsGoToTheFocusChainFirstThenTheWindow) {
  std::string got;
  Tester t(
      [&](const Context& c) {
        Element field = Box(c).Height(20).Focusable().Label("field");
        field.OnShortcut(ModCtrl, KeyS, [&] { got += "field "; });
        Box(c).Height(20).Focusable().Label("other");
        OnShortcut(c, ModCtrl, KeyS, [&] { got += "root "; });
      },
      100, 100);
  t.Click(10, 10);
  EXPECT_EQ(t.Focused(), "field");
  t.Key(ModCtrl, KeyS);
  t.Click(10, 30);
  t.Key(ModCtrl, KeyS);
  // Ctrl+Shift+S is another combination: nobody gets it.
  t.Key(ModCtrl | ModShift, KeyS);
  EXPECT_EQ(got, "field root ");
}

TEST(Keys, UnclaimedEscapeReachesTheHostAndHandlersComeFirst) {
  std::vector<Key> handled;
  Tester t(
      [&](const Context& c) {
        Box(c).Height(20).Focusable().HandleInput([&](const InputEvent& e) {
          if (e.Kind != InputKeyDown || e.Key != KeyA) return false;
          handled.push_back(e.Key);
          return true;
        });
      },
      100, 100);
  t.Click(5, 5);
  EXPECT_TRUE(t.Key(0, KeyA));  // taken by the handler: the platform swallows the character
  EXPECT_FALSE(t.Key(0, KeyEscape));
  EXPECT_EQ(handled, (std::vector<Key>{KeyA}));
  EXPECT_EQ(t.host().escapes, 1);
}

TEST(Keys, EnterAndSpaceActivateTheFocusedControl) {
  int clicks = 0;
  Tester t(
      [&](const Context& c) {
        if (ButtonBase(c).Height(20).Label("b").Clicked()) clicks++;
      },
      100, 100);
  t.Key(0, KeyTab);
  EXPECT_EQ(t.Focused(), "b");
  t.Key(0, KeyEnter);
  t.Key(0, KeySpace);
  EXPECT_EQ(clicks, 2);
  EXPECT_TRUE(t.rt().focusVisible);
}

TEST(Keys, AShortcutFirstDeclaredInALaterPassWaitsForTheNextFrame) {
  bool armed = false;
  int fired = 0;
  Tester t(
      [&](const Context& c) {
        if (Box(c).Height(20).Clicked()) armed = true;
        if (armed && Shortcut(c, 0, KeyF5)) fired++;
      },
      100, 100);
  // The key is queued before the click frame; the shortcut appears only in its second pass.
  surfaceEvent down;
  down.Kind = evKeyDown;
  down.Key = KeyF5;
  t.rt().event(down);
  t.Click(5, 5);
  EXPECT_TRUE(armed);
  EXPECT_EQ(fired, 0);
  t.Key(0, KeyF5);
  EXPECT_EQ(fired, 1);
}

TEST(Focus, TabWalksTheOrderAndWraps) {
  Tester t(
      [&](const Context& c) {
        for (const char* name : {"a", "b", "c"}) Box(c).Height(20).Focusable().Label(name);
        Box(c).Height(20).Focusable().Label("off").Disabled(true);
      },
      100, 100);
  std::vector<std::string> seen;
  for (int i = 0; i < 4; i++) {
    t.Key(0, KeyTab);
    seen.push_back(t.Focused());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "a"}));
  t.rt().focused = 0;
  t.Key(ModShift, KeyTab);
  EXPECT_EQ(t.Focused(), "c");
}

TEST(Focus, PressesMoveFocusAndEmptyAreasClearIt) {
  Tester t(
      [&](const Context& c) {
        Box(c).Height(20).Focusable().Label("a");
        Box(c).Height(20).Focusable().Label("off").Disabled(true);
        Box(c).Height(20);
      },
      100, 100);
  t.Click(5, 5);
  EXPECT_EQ(t.Focused(), "a");
  t.Click(5, 25);  // disabled: not focused, and focus leaves
  EXPECT_EQ(t.rt().focused, 0u);
  t.Click(5, 5);
  t.Click(5, 90);  // the root
  EXPECT_EQ(t.rt().focused, 0u);
}

TEST(Focus, GroupsTakeOneTabStopAndMoveWithArrows) {
  int selected = 1;
  Tester t(
      [&](const Context& c) {
        Box(c).Height(20).Focusable().Label("before");
        Row(c).Height(20).FocusGroup(1, true).Children([&] {
          for (int i = 0; i < 3; i++) {
            Element r = ButtonBase(c).Width(20).Role(RoleRadio).Checked(selected == i).Label("r" + std::to_string(i));
            if (r.Clicked()) selected = i;
          }
        });
        Box(c).Height(20).Focusable().Label("after");
      },
      100, 100);
  t.Key(0, KeyTab);
  t.Key(0, KeyTab);
  EXPECT_EQ(t.Focused(), "r1");  // the checked member takes the group's stop
  t.Key(0, KeyRight);
  EXPECT_EQ(t.Focused(), "r2");
  EXPECT_EQ(selected, 2);  // a selecting group clicks the member focus lands on
  t.Key(0, KeyRight);
  EXPECT_EQ(t.Focused(), "r0");
  t.Key(0, KeyTab);
  EXPECT_EQ(t.Focused(), "after");
  t.Key(ModShift, KeyTab);
  EXPECT_EQ(t.Focused(), "r0");  // back to the member focused last
}

TEST(Focus, HandleRequestWaitsForTheBinding) {
  Handle h;
  bool show = false;
  h.Focus();  // before any binding
  Tester t(
      [&](const Context& c) {
        Box(c).Height(20).Focusable().Label("x");
        if (show) Box(c).Height(20).Label("target").Bind(h);
      },
      100, 100);
  EXPECT_EQ(t.rt().focused, 0u);
  show = true;
  t.rt().requestFrame();
  t.settle();
  EXPECT_EQ(t.Focused(), "target");
}

TEST(Focus, BindingFollowsTheProgramAndTheUser) {
  int64_t field = 0;  // 0: no member focused
  Tester t(
      [&](const Context& c) {
        BindFocus(c, &field, int64_t{0});
        for (int64_t i = 1; i <= 2; i++) {
          Box(c).Height(20).Focusable().Label("m" + std::to_string(i)).FocusBind(&field, anyKey(i));
        }
        Box(c).Height(20).Focusable().Label("out");
      },
      100, 100);
  field = 2;
  t.rt().requestFrame();
  t.settle();
  EXPECT_EQ(t.Focused(), "m2");
  t.Click(5, 5);
  EXPECT_EQ(field, 1);
  t.Click(5, 45);
  EXPECT_EQ(field, 0);
}

TEST(Scopes, ModalTrapsFocusAndReturnsItWhenClosed) {
  bool open = false;
  int rootShortcut = 0;
  Tester t(
      [&](const Context& c) {
        if (ButtonBase(c).Height(20).Label("open").Clicked()) open = true;
        Box(c).Height(20).Focusable().Label("page");
        OnShortcut(c, 0, KeyF2, [&] { rootShortcut++; });
        DialogBase(c, &open, [&](Element, Element d) {
          d.Size(60, 60).Children([&] {
            Box(c).Height(20).Focusable().Label("d1");
            Box(c).Height(20).Focusable().Label("d2");
          });
        });
      },
      100, 100);
  t.Key(0, KeyTab);
  EXPECT_EQ(t.Focused(), "open");
  t.Key(0, KeyEnter);
  EXPECT_TRUE(open);
  EXPECT_EQ(t.Focused(), "d1");  // focus moved into the dialog in the same frame
  t.Key(0, KeyTab);
  EXPECT_EQ(t.Focused(), "d2");
  t.Key(0, KeyTab);
  EXPECT_EQ(t.Focused(), "d1");
  t.Key(0, KeyF2);  // the page's window shortcut is silent behind the dialog
  EXPECT_EQ(rootShortcut, 0);
  t.Key(0, KeyEscape);  // the dialog's overlay shortcut closes it
  EXPECT_FALSE(open);
  EXPECT_EQ(t.host().escapes, 0);
  EXPECT_EQ(t.Focused(), "open");
  // Window shortcuts register again from the first frame committed without the dialog.
  t.rt().requestFrame();
  t.settle();
  t.Key(0, KeyF2);
  EXPECT_EQ(rootShortcut, 1);
}

TEST(Scopes, PopoverFollowsItsTriggerAndClosesOnAPressOutside) {
  bool open = false;
  Tester t(
      [&](const Context& c) {
        Element trigger = ButtonBase(c).Height(20).Label("trigger");
        if (trigger.Clicked()) open = !open;
        Box(c).Height(20).Focusable().Label("next");
        PopoverBase(c, trigger, &open, [&](Element p) {
          p.Size(40, 20).Children([&] { Box(c).Height(20).Focusable().Label("inside"); });
        });
      },
      100, 100);
  t.Click("trigger");
  ASSERT_TRUE(open);
  std::vector<std::string> order;
  for (uint64_t id : t.rt().focusOrder) {
    for (const auto& l : t.rt().labels)
      if (l.id == id) order.push_back(l.text);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"trigger", "inside", "next"}));
  t.Click(5, 90);
  EXPECT_FALSE(open);
}

TEST(Access, RolesNamesAndStates) {
  Tester t(
      [&](const Context& c) {
        ButtonBase(c).Height(20).Children([&] { Text(c, "Send"); });
        ButtonBase(c).Height(20).Disabled(true).Children([&] { Text(c, "Stop"); });
        Box(c).Height(20).Role(RoleNone).Children([&] { Text(c, "loose"); });
        Box(c).Height(20);  // nothing to expose
      },
      100, 100);
  const accessTree& tree = t.Access();
  ASSERT_EQ(tree.Nodes.size(), 3u);
  EXPECT_EQ(tree.Nodes[0].Role, RoleButton - 2);
  EXPECT_EQ(tree.Nodes[0].Label, "Send");
  EXPECT_EQ(tree.Nodes[0].States, accFocusable);
  EXPECT_EQ(tree.Nodes[0].Actions, accCanPress | accCanFocus);
  EXPECT_EQ(tree.Nodes[1].Label, "Stop");
  EXPECT_EQ(tree.Nodes[1].States, accDisabled);
  EXPECT_EQ(tree.Nodes[1].Actions, 0);
  EXPECT_EQ(tree.Nodes[2].Role, RoleText - 2);
  EXPECT_EQ(tree.Nodes[2].Label, "loose");
  EXPECT_EQ(tree.Nodes[2].Parent, -1);
}

// A tip that only repeats the name is not read again as the description; one that says more
// is. An announcement reaches exactly one tree, however often a frame queues it.
TEST(Access, RepeatedTipsAreNoDescriptionAndAnnouncementsAreCarriedOnce) {
  bool say = false;
  Tester t(
      [&](const Context& c) {
        ButtonBase(c).Size(20, 20).Label("Copy").Tooltip("Copy");
        ButtonBase(c).Size(20, 20).Tooltip("Copy").Label("Copy message 2");
        if (say) {
          Announce(c, "Response finished");
          Announce(c, "Response finished");
          say = false;
        }
      },
      100, 100);
  const accessTree& tree = t.Access();
  ASSERT_EQ(tree.Nodes.size(), 2u);
  EXPECT_EQ(tree.Nodes[0].Description, "");
  EXPECT_EQ(tree.Nodes[1].Description, "Copy");
  say = true;
  t.rt().requestFrame();
  t.settle();
  EXPECT_EQ(t.host().told, std::vector<std::string>{"Response finished"});
  t.rt().requestFrame();
  t.settle();
  EXPECT_EQ(t.host().told, std::vector<std::string>{"Response finished"});
  EXPECT_TRUE(t.Access().Announcements.empty());
}

TEST(Access, ModalHidesThePageAndActionsComeBackAsInput) {
  bool open = true;
  int clicks = 0;
  Tester t(
      [&](const Context& c) {
        ButtonBase(c).Height(20).Label("page");
        DialogBase(c, &open, [&](Element, Element d) {
          d.Size(60, 60).Children([&] {
            if (ButtonBase(c).Height(20).Label("ok").Clicked()) clicks++;
          });
        });
      },
      100, 100);
  const accessTree& tree = t.Access();
  std::vector<std::string> labels;
  for (const auto& n : tree.Nodes) labels.push_back(n.Label);
  EXPECT_EQ(labels, (std::vector<std::string>{"", "ok"}));  // the dialog, then its button
  EXPECT_EQ(tree.Nodes[0].Role, RoleDialog - 2);
  EXPECT_EQ(tree.Focus, tree.Nodes[1].ID);
  surfaceEvent act;
  act.Kind = evAccessAction;
  act.ID = tree.Nodes[1].ID;
  act.Action = accDefault;
  t.Send(act);
  EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace kivo::ui

namespace kivo::ui {
namespace {

TEST(Select, KeyboardHighlightChoiceAndDismissal) {
  std::string sel = "c";
  int changes = 0, belowClicks = 0;
  std::string highlighted;
  bool open = false;
  Tester t(
      [&](const Context& c) {
        SelectParts s = SelectBase(c, &sel);
        s.Trigger.Height(20).Width(60).Label("select");
        if (s.Trigger.Changed()) changes++;
        open = s.Open();
        s.Popup([&](Element p) {
          p.Width(80);
          highlighted.clear();
          for (const char* v : {"a", "b", "c", "d"}) {
            if (s.Item(v).Height(20).Label(v).Highlighted()) highlighted = v;
          }
        });
        if (Box(c).Height(100).Label("below").Clicked()) belowClicks++;
      },
      200, 200);
  t.Key(0, KeyTab);
  t.Key(0, KeyEnter);  // keyboard activation opens it on the selected value
  ASSERT_TRUE(open);
  EXPECT_EQ(highlighted, "c");
  t.Key(0, KeyDown);
  EXPECT_EQ(highlighted, "d");
  for (int i = 0; i < 4; i++) t.Key(0, KeyUp);
  EXPECT_EQ(highlighted, "a");
  t.Key(0, KeyEnter);
  EXPECT_FALSE(open);
  EXPECT_EQ(sel, "a");
  EXPECT_EQ(changes, 1);
  // Choosing the selected value again closes the popup without a change.
  t.Key(0, KeyEnter);
  ASSERT_TRUE(open);
  t.Key(0, KeyEnter);
  EXPECT_FALSE(open);
  EXPECT_EQ(changes, 1);
  // A press outside the popup closes it and does not reach the element below.
  t.Key(0, KeyEnter);
  ASSERT_TRUE(open);
  t.Click(150, 60);
  EXPECT_FALSE(open);
  EXPECT_EQ(belowClicks, 0);
  t.Click(150, 60);
  EXPECT_EQ(belowClicks, 1);
}

}  // namespace
}  // namespace kivo::ui

namespace kivo::ui {
namespace {

// A view with a web view element of 100 x 50 inside a 30-pixel scroll box, and a button over
// part of it when covered is set.
struct webFixture {
  std::shared_ptr<void> view = std::make_shared<int>(1);
  bool covered = false, shown = true, hidden = false;
  std::unique_ptr<Tester> t;

  webFixture() {
    t = std::make_unique<Tester>(
        [this](const Context& c) {
          Scroll(c).Height(30).Children([&] {
            if (!shown) return;
            Element w = Box(c).Height(50).Shrink(0).Label("page");
            w.resolve()->webView = view;
            if (hidden) w.resolve()->flags |= flagGhost;
          });
          if (covered) Box(c).Size(20, 10).Absolute().Top(5).Left(5).Focusable();
        },
        100, 100);
  }
};

TEST(WebViews, PlacementsClipsCoversAndTheLastEmptyList) {
  webFixture f;
  ASSERT_EQ(f.t->host().webViews.size(), 1u);
  const placedWebView& p = f.t->host().webViews[0];
  EXPECT_EQ(p.frame[3], 50);  // the whole frame, clipped to the visible part
  EXPECT_EQ(p.clip[3], 30);
  EXPECT_TRUE(p.covers.empty());
  // The hole in the frame.
  bool hole = false;
  for (const auto& op : f.t->host().last().Ops) hole |= op.Kind == scene::Kind::Hole;
  EXPECT_TRUE(hole);

  f.covered = true;
  f.t->rt().requestFrame();
  f.t->settle();
  ASSERT_EQ(f.t->host().webViews.size(), 1u);
  ASSERT_EQ(f.t->host().webViews[0].covers.size(), 1u);
  EXPECT_EQ(f.t->host().webViews[0].covers[0], (std::array<double, 4>{5, 5, 20, 10}));

  f.covered = false;
  f.hidden = true;  // a hidden web view (here an exit ghost) is covered whole
  f.t->rt().requestFrame();
  f.t->settle();
  ASSERT_EQ(f.t->host().webViews.size(), 1u);
  EXPECT_EQ(f.t->host().webViews[0].covers.size(), 1u);

  f.shown = false;
  f.t->rt().requestFrame();
  f.t->settle();
  EXPECT_TRUE(f.t->host().webViews.empty());
  f.t->host().webViews.push_back(placedWebView{});
  f.t->rt().requestFrame();
  f.t->settle();
  EXPECT_EQ(f.t->host().webViews.size(), 1u);  // nothing is sent once the last one went
}

TEST(WebViews, APrimaryPressInTheWebViewTakesTheKeyboardFocus) {
  webFixture f;
  f.t->rt().focused = 1;
  surfaceEvent press;
  press.Kind = evWebViewPress;
  press.Button = 1;
  f.t->Send(press);
  EXPECT_EQ(f.t->rt().focused, 1u);
  press.Button = 0;
  f.t->Send(press);
  EXPECT_EQ(f.t->rt().focused, 0u);
}

}  // namespace
}  // namespace kivo::ui

#include "kivo/ui/list.h"

namespace kivo::ui {
namespace {

TEST(Access, AFocusedListReportsItsSelectedRow) {
  ListState s;
  int64_t selected = 2;
  s.Selected = &selected;
  Tester t(
      [&](const Context& c) {
        Element list = Box(c).Height(100).Focusable().Label("list").Role(RoleList);
        buildList(c.resolve(), list.resolve(), list.resolve(), &s, 4,
                  [&](int64_t i) { Text(c, "row " + std::to_string(i)).Height(20); });
      },
      100, 100);
  t.Key(0, KeyTab);
  const accessTree& tree = t.Access();
  const accessNode* list = nullptr;
  const accessNode* focus = nullptr;
  for (const auto& n : tree.Nodes) {
    if (n.Label == "list") list = &n;
    if (n.ID == tree.Focus) focus = &n;
  }
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->SetSize, 4);
  EXPECT_EQ(list->States & accSelectable, accSelectable);
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->Label, "row 2");
  EXPECT_EQ(focus->PosInSet, 3);
  EXPECT_EQ(focus->SetSize, 4);
}

}  // namespace
}  // namespace kivo::ui

namespace kivo::ui {
namespace {

TEST(Pointer, DraggingTheScrollBarThumbScrollsTheBox) {
  uint64_t id = 0;
  Tester t(
      [&](const Context& c) {
        Element s = Scroll(c).Height(100);
        id = s.ID();
        s.Children([&] { Box(c).Height(400).Shrink(0); });
      },
      100, 100);
  state* st = t.rt().stateOf(id);
  ASSERT_EQ(st->contentH, 400);
  barGeometry g = scrollBars(st->flags, st->rtl, st->x, st->y, st->w, st->h, st->contentW, st->contentH, st->scrollX,
                             st->scrollY, t.rt().theme.scrollbarWidth(), st->barInset);
  ASSERT_TRUE(g.showV);
  float x = g.vThumb.X + g.vThumb.W / 2, y = g.vThumb.Y + g.vThumb.H / 2;
  float travel = g.vTrack.H - 4 - g.vThumb.H;
  t.Press(x, y);
  t.Move(x, y + travel / 2);
  EXPECT_NEAR(st->scrollY, 150, 0.01);  // half the travel: half of 400 - 100
  t.Move(x, y + travel * 4);
  EXPECT_EQ(st->scrollY, 300);  // clamped at the end
  t.Release(x, y + travel * 4);
  EXPECT_EQ(t.rt().scrollDrag.st, nullptr);
  // A press in the track above the thumb (now at the end) pages up by 0.9 of the box.
  t.Click(x, g.vTrack.Y + 2);
  EXPECT_EQ(st->scrollY, 210);
}

}  // namespace
}  // namespace kivo::ui
