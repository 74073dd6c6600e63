#include "internal/components/controls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "internal/components/theme.h"
#include "internal/icons/icons.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/widgets.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;

// A fake clock for the engine: frames see exactly the time the test sets (a whole number of
// spinner turns after the zero time).
struct fakeClock {
  ui::Time now = ui::Time{} + std::chrono::hours(1);
  void attach(ui::Tester& t) {
    t.rt().clock = [this] { return now; };
  }
  void advance(int ms) { now += std::chrono::milliseconds(ms); }
};

ui::Color pixel(const ui::Tester& t, int x, int y) {
  ui::RGBAImage img = t.Image();
  size_t i = (static_cast<size_t>(y) * static_cast<size_t>(img.Width) + static_cast<size_t>(x)) * 4;
  return ui::Color(img.Pix[i], img.Pix[i + 1], img.Pix[i + 2], img.Pix[i + 3]);
}

// Calls fn for every node under n (n included), overlay layers of the root included.
void walk(ui::node* n, const std::function<void(ui::node*)>& fn) {
  for (; n != nullptr; n = n->next) {
    fn(n);
    walk(n->first, fn);
  }
}

void walkPass(const ui::Context& c, const std::function<void(ui::node*)>& fn) {
  ui::context* b = c.resolve();
  walk(b->root, fn);
  if (b->overlay != nullptr && b->overlay->parent == nullptr) walk(b->overlay, fn);
}

// ---- Dropdown ----

struct dropdownView {
  ui::Theme theme = Theme();
  std::string value;
  std::vector<dropdownOption> options;
  int changes = 0;
  // Read at the end of every pass: the rows (by accessible name) that show a check mark and
  // the row backgrounds.
  std::vector<std::string> checked;
  std::map<std::string, ui::Color> rowBg;
  ui::Color triggerBg;
  // The popup of the last pass, whose layout stays readable until the next pass starts.
  ui::node* popup = nullptr;

  void build(const ui::Context& c) {
    WindowFrame(c, theme, false, false, [&] {
      ui::Box(c).Padding({10}).Children([&] {
        ui::Element d = dropdown(c, theme, &value, options).Label("Model").Width(200).OnChange([this] { changes++; });
        if (ui::node* n = d.resolve()) triggerBg = n->bg;
      });
    });
    checked.clear();
    rowBg.clear();
    popup = nullptr;
    walkPass(c, [&](ui::node* n) {
      if (n->label == "Dropdown options") popup = n;
      if (n->kind == ui::kindIcon && n->svg == icons::Check && n->parent != nullptr) checked.push_back(n->parent->label);
      for (const auto& o : options)
        if (n->label == o.Label && n->parent != nullptr && n->parent->kind == ui::kindBox) rowBg[o.Label] = n->bg;
    });
  }
};

std::vector<dropdownOption> numbered(int n) {
  std::vector<dropdownOption> out;
  for (int i = 0; i < n; i++) out.push_back({"v" + std::to_string(i), "Option " + std::to_string(i)});
  return out;
}

TEST(Dropdown, ShowsTheCurrentLabelAndChecksItsRow) {
  dropdownView v;
  v.options = {{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}};
  v.value = "b";
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 400, 300);
  EXPECT_TRUE(t.HasText("Beta"));
  EXPECT_FALSE(t.HasText("Choose a model"));
  ASSERT_TRUE(t.Click("Model"));
  ASSERT_TRUE(t.HasText("Dropdown options"));
  EXPECT_EQ(v.checked, std::vector<std::string>{"Beta"});
  EXPECT_EQ(v.rowBg["Beta"], v.theme.SurfacePressed);
  EXPECT_EQ(v.rowBg["Gamma"], ui::Hex("#282828"));
  // The popup is as wide as the trigger.
  EXPECT_EQ(t.Find("Dropdown options")->W, t.Find("Model")->W);
}

TEST(Dropdown, AValueOutsideTheOptionsAsksForAChoiceAndChecksNoRow) {
  dropdownView v;
  v.options = {{"a", "Alpha"}, {"b", "Beta"}};
  v.value = "gone";
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 400, 300);
  EXPECT_TRUE(t.HasText("Choose a model"));
  ASSERT_TRUE(t.Click("Model"));
  EXPECT_TRUE(t.HasText("Alpha"));
  EXPECT_TRUE(v.checked.empty());
}

TEST(Dropdown, ChoosingARowStoresItsValueAndReportsAChange) {
  dropdownView v;
  v.options = {{"a", "Alpha"}, {"b", "Beta"}};
  v.value = "a";
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 400, 300);
  ASSERT_TRUE(t.Click("Model"));
  ASSERT_TRUE(t.Click("Beta"));
  EXPECT_EQ(v.value, "b");
  EXPECT_EQ(v.changes, 1);
  EXPECT_FALSE(t.HasText("Dropdown options"));
  EXPECT_TRUE(t.HasText("Beta"));
}

TEST(Dropdown, TriggerLightsUpWhileHoveredOrOpenAndRowsFollowTheKeyboard) {
  dropdownView v;
  v.options = {{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}};
  v.value = "a";
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 400, 300);
  EXPECT_EQ(v.triggerBg, v.theme.Surface);
  auto trigger = *t.Find("Model");
  t.Move(trigger.X + 20, trigger.Y + 10);
  EXPECT_EQ(v.triggerBg, v.theme.SurfaceHover);
  ASSERT_TRUE(t.Click("Model"));
  t.Move(390, 290);
  EXPECT_EQ(v.triggerBg, v.theme.SurfaceHover);
  EXPECT_EQ(v.rowBg["Beta"], ui::Hex("#282828"));
  t.Key(0, ui::KeyDown);
  EXPECT_EQ(v.rowBg["Beta"], v.theme.SurfacePressed);
  EXPECT_EQ(v.rowBg["Alpha"], v.theme.SurfacePressed);  // still the current value
  EXPECT_EQ(v.rowBg["Gamma"], ui::Hex("#282828"));
  t.Key(0, ui::KeyEnter);
  EXPECT_EQ(v.value, "b");
  EXPECT_EQ(v.triggerBg, v.theme.Surface);
}

TEST(Dropdown, ListHeightFitsShortListsAndTheWindowForLongOnes) {
  struct {
    int options, windowH;
    float popupH;
  } cases[] = {
      // 3 rows: 3 × 32 − 2 = 94, plus padding 6 and a 1 px border on each side.
      {3, 600, 94 + 14},
      // 40 rows in a 600 px window: the list would be 564 + 14, the panel stops at 576.
      {40, 600, 576},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.options);
    dropdownView v;
    v.options = numbered(tc.options);
    v.value = "v0";
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 400, tc.windowH);
    ASSERT_TRUE(t.Click("Model"));
    ASSERT_NE(v.popup, nullptr);
    EXPECT_EQ(v.popup->h, tc.popupH);
  }
}

TEST(Dropdown, SelectControlShowsValuesAsLabels) {
  ui::Theme theme = Theme();
  std::string value = "Medium";
  ui::Tester t(
      [&](const ui::Context& c) {
        selectControl(c, theme, &value, {"Low", "Medium", "High"}).Label("Effort").Width(150);
      },
      300, 300);
  EXPECT_TRUE(t.HasText("Medium"));
  ASSERT_TRUE(t.Click("Effort"));
  ASSERT_TRUE(t.Click("High"));
  EXPECT_EQ(value, "High");
}

// ---- Fading title ----

TEST(FadingTitle, FadesOnlyATitleThatIsCutOff) {
  const std::string title = "A fairly long conversation title";
  ui::Theme theme = Theme();
  ui::Color fade(10, 20, 30, 255);
  float natural = 0;
  ui::Tester probe(
      [&](const ui::Context& c) {
        ui::Span s;
        s.Text = title;
        s.Size = 13;
        natural = ui::MeasureText(c, {s}, 0).first;
      },
      100, 100);
  ASSERT_GT(natural, 20);
  struct {
    const char* name;
    float width;
    float fade;  // width of the gradient, 0 for none
  } cases[] = {
      {"fits exactly", natural, 0},
      {"roomy", natural + 30, 0},
      {"a pixel short", natural - 1, 12},
      {"narrower than the fade", 8, 8},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ui::Tester t(
        [&](const ui::Context& c) {
          ui::Row(c).Width(tc.width).Children([&] { FadingTitle(c, theme, title, fade); });
        },
        400, 100);
    float found = 0;
    for (const auto& op : t.rt().scene.Ops)
      if (op.Paint != kivo::scene::Paint::Solid && op.Color2 == fade.scene()) {
        found = op.Rect.W;
        EXPECT_EQ(op.Color.A, 0);
        EXPECT_EQ(op.Rect.H, 18);
      }
    EXPECT_NEAR(found, tc.fade, 0.5);
  }
}

// ---- Switch ----

TEST(SearchSwitch, StartsAtItsValueAndGlidesWhenFlipped) {
  ui::Theme theme = Theme();
  bool on = true;
  int changes = 0;
  ui::Color track;
  ui::Rect box;
  ui::Tester t(
      [&](const ui::Context& c) {
        ui::SetTheme(c, theme);
        ui::Element sw = searchSwitch(c, &on).Label("Web search").OnChange([&] { changes++; });
        if (ui::node* n = sw.resolve()) track = n->bg;
      },
      200, 100);
  fakeClock clock;
  clock.attach(t);
  t.Frame();
  ASSERT_TRUE(t.Find("Web search").has_value());
  box = *t.Find("Web search");
  EXPECT_EQ(box.W, 36);
  EXPECT_EQ(box.H, 20);
  // Fully on from the first frame: the track is the accent colour.
  EXPECT_EQ(track, theme.Accent);
  ui::Color off = theme.Border.Mix(theme.Text, 0.15f);

  ASSERT_TRUE(t.Click("Web search"));
  EXPECT_FALSE(on);
  EXPECT_EQ(changes, 1);
  clock.advance(70);
  t.Frame();
  EXPECT_NE(track, theme.Accent);
  EXPECT_NE(track, off);
  clock.advance(80);
  t.Frame();
  EXPECT_EQ(track, off);
  // The knob sits at the start: white on the left half, track colour at the right end.
  EXPECT_EQ(pixel(t, static_cast<int>(box.X + 10), static_cast<int>(box.Y + 10)), theme.Text);
  EXPECT_EQ(pixel(t, static_cast<int>(box.X + 28), static_cast<int>(box.Y + 10)), off);
}

// ---- Spinner ----

TEST(ActivitySpinner, TurnsOnceEvery900MillisecondsWhileShown) {
  ui::Theme theme = Theme();
  bool shown = true;
  ui::Tester t(
      [&](const ui::Context& c) {
        ui::SetTheme(c, theme);
        if (shown) chatActivity(c, theme, "Trip plans");
      },
      40, 40);
  fakeClock clock;
  clock.attach(t);
  t.Frame();
  auto box = t.Find("Generating Trip plans");
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->W, 14);
  EXPECT_EQ(box->H, 14);
  const ui::accessNode* acc = nullptr;
  for (const auto& n : t.Access().Nodes)
    if (n.Label == "Generating Trip plans") acc = &n;
  ASSERT_NE(acc, nullptr);
  EXPECT_EQ(acc->Role, ui::RoleProgress - 2);

  // A whole number of turns: the arc starts at the east point and runs clockwise (down), so
  // the east edge is bright and the west edge shows only the faint ring.
  int cy = static_cast<int>(box->Y + box->H / 2);
  int east = static_cast<int>(box->X + box->W - 2), west = static_cast<int>(box->X + 1);
  t.Frame();
  EXPECT_GT(pixel(t, east, cy + 1).R, pixel(t, west, cy + 1).R);
  EXPECT_EQ(t.rt().repaintAt, clock.now + std::chrono::nanoseconds(33'333'333));
  // Half a turn later the arc starts at the west point.
  clock.advance(450);
  t.Frame();
  EXPECT_LT(pixel(t, east, cy - 1).R, pixel(t, west, cy - 1).R);

  shown = false;
  t.Frame();
  t.Frame();
  EXPECT_EQ(t.rt().repaintAt, ui::Time{});
}

// ---- Navigation rows and icon actions ----

TEST(NavigationRow, BackgroundFollowsActiveHoverAndStaysActiveWhenDisabled) {
  ui::Theme theme = Theme();
  struct rowCase {
    const char* label;
    bool active, disabled;
  };
  std::vector<rowCase> rows = {{"Chats", true, false}, {"Models", false, false}, {"Settings", true, true},
                               {"Archive", false, true}};
  std::map<std::string, ui::Color> bg;
  int clicks = 0;
  ui::Tester t(
      [&](const ui::Context& c) {
        ui::SetTheme(c, theme);
        ui::Column(c).Width(200).Children([&] {
          for (const auto& r : rows) {
            ui::Element e = navigationRow(c, theme, std::string("nav-") + r.label, r.label, r.active, r.disabled);
            e.OnClick([&] { clicks++; });
            if (ui::node* n = e.resolve()) bg[r.label] = n->bg;
          }
        });
      },
      300, 200);
  EXPECT_EQ(bg["Chats"], theme.SurfaceHover);
  EXPECT_EQ(bg["Models"], theme.Surface);
  EXPECT_EQ(bg["Settings"], theme.SurfaceHover);
  EXPECT_EQ(bg["Archive"], theme.Surface);
  auto models = t.Find("Models");
  ASSERT_TRUE(models.has_value());
  EXPECT_EQ(models->H, 28);
  EXPECT_EQ(models->W, 200);
  t.Move(models->X + 50, models->Y + 10);
  EXPECT_EQ(bg["Models"], theme.SurfaceHover);
  ASSERT_TRUE(t.Click("Models"));
  ASSERT_TRUE(t.Click("Archive"));
  EXPECT_EQ(clicks, 1);
}

TEST(NavigationRow, KeepsItsIdentityWhenRowsAreAddedBeforeIt) {
  ui::Theme theme = Theme();
  std::vector<std::string> rows = {"Chats", "Models"};
  ui::Tester t(
      [&](const ui::Context& c) {
        ui::Column(c).Width(200).Children([&] {
          for (const auto& r : rows) navigationRow(c, theme, "nav-" + r, r, false, false);
        });
      },
      300, 200);
  t.Key(0, ui::KeyTab);
  t.Key(0, ui::KeyTab);
  ASSERT_EQ(t.Focused(), "Models");
  rows.insert(rows.begin(), "Archive");
  t.settle();
  EXPECT_EQ(t.Focused(), "Models");
}

// Values that read like the keys of repeats ("a#2") are the hard part: a repeat's key must be
// neither a value further on, which keeps its own key, nor the key of another repeat.
TEST(DistinctKeys, EveryKeyIsItsOwnAndTheFirstOfAValueKeepsIt) {
  EXPECT_EQ(distinctKeys(std::vector<std::string>{"a", "b", "a", "a#2", "a"}),
            (std::vector<std::string>{"a", "b", "a#3", "a#2", "a#4"}));

  std::mt19937 rng(20261217);
  const char* pieces[] = {"a", "#", "2", "3"};
  for (int round = 0; round < 5000; round++) {
    std::vector<std::string> values(rng() % 12);
    for (std::string& v : values)
      for (size_t k = rng() % 4; k > 0; k--) v += pieces[rng() % 4];
    const std::vector<std::string> keys = distinctKeys(values);
    ASSERT_EQ(keys.size(), values.size());
    std::set<std::string> given, seen;
    for (size_t i = 0; i < values.size(); i++) {
      EXPECT_TRUE(given.insert(keys[i]).second) << "round " << round << ": key " << keys[i] << " given twice";
      if (seen.insert(values[i]).second) {
        EXPECT_EQ(keys[i], values[i]) << "round " << round;
      }
    }
  }
}

TEST(IconAction, NamedTippedAndHighlightedOnHover) {
  ui::Theme theme = Theme();
  bool disabled = false;
  int clicks = 0;
  ui::Color bg, text;
  ui::Tester t(
      [&](const ui::Context& c) {
        ui::SetTheme(c, theme);
        ui::Element b = iconAction(c, theme, icons::Trash, "Delete message", disabled).OnClick([&] { clicks++; });
        if (ui::node* n = b.resolve()) {
          bg = n->bg;
          text = n->ts.color;
        }
      },
      200, 100);
  auto box = t.Find("Delete message");
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->W, 24);
  EXPECT_EQ(box->H, 24);
  EXPECT_EQ(text, theme.TextMuted);
  EXPECT_EQ(bg.A, 0);

  fakeClock clock;
  clock.attach(t);
  t.Move(box->X + 12, box->Y + 12);
  EXPECT_EQ(bg, theme.SurfacePressed);
  EXPECT_EQ(text, theme.Text);
  clock.advance(2000);
  t.Frame();
  t.Frame();
  // The tip's text shows beside the button's own name.
  int named = 0;
  for (const auto& l : t.rt().labels) named += l.text == "Delete message";
  EXPECT_EQ(named, 2);

  ASSERT_TRUE(t.Click("Delete message"));
  EXPECT_EQ(clicks, 1);
  disabled = true;
  t.settle();
  ASSERT_TRUE(t.Click("Delete message"));
  EXPECT_EQ(clicks, 1);
}

// ---- Wheel scrolling ----

// A button that opens a menu of fruit (Cherry cannot be chosen) with the keyboard of a
// desktop menu; what is chosen is noted.
struct fruitMenu {
  bool open = false;
  std::vector<std::string> chosen;

  void build(const ui::Context& c) {
    ui::Theme theme = Theme();
    WindowFrame(c, theme, false, false, [&] {
      ui::Column(c).Padding({20}).Gap(8).Children([&] {
        ui::Button(c, "Before").Label("Before");
        ui::Element opener = ui::Button(c, "Fruit").Label("Fruit").OnClick([this] { open = !open; });
        ui::Button(c, "After").Label("After");
        ui::PopoverBase(c, opener, &open, [&](ui::Element pop) {
          menuSurface(pop).Label("Fruit menu").Width(180);
          keyboardMenu keys(c, pop, &open);
          pop.Children([&] {
            for (const char* name : {"Cherry", "Apple", "Banana", "Blueberry", "Damson"}) {
              c.Key(ui::anyKey(std::string(name)));
              ui::Element item = ui::ButtonBase(c).Label(name).Disabled(std::string(name) == "Cherry");
              item.Children([&] { ui::Text(c, name); });
              keys.item(item, name);
              item.OnClick([this, name] {
                open = false;
                chosen.push_back(name);
              });
            }
          });
          keys.finish();
        });
      });
    });
  }
};

// Opened by the keyboard, a menu takes the focus on its first item that can be chosen; the
// arrows, Home, End and first letters move in it; Escape and Tab close it with the focus back
// on its opener; Enter and Space choose.
TEST(KeyboardMenu, TakesTheKeyboardAndGivesItBack) {
  struct step {
    ui::Modifiers mods;
    ui::Key key;
    const char* focused;  // after the key
  };
  struct testCase {
    const char* name;
    std::vector<step> steps;
    std::vector<std::string> chosen;
  } cases[] = {
      {"down and up wrap around", {{0, ui::KeyDown, "Banana"}, {0, ui::KeyUp, "Apple"}, {0, ui::KeyUp, "Damson"}}, {}},
      {"home and end", {{0, ui::KeyEnd, "Damson"}, {0, ui::KeyHome, "Apple"}}, {}},
      {"a letter walks the items it starts", {{0, ui::KeyB, "Banana"}, {0, ui::KeyB, "Blueberry"}, {0, ui::KeyB, "Banana"}},
       {}},
      {"a letter no item can take", {{0, ui::KeyC, "Apple"}, {0, ui::KeyZ, "Apple"}}, {}},
      {"escape", {{0, ui::KeyDown, "Banana"}, {0, ui::KeyEscape, "Fruit"}}, {}},
      {"tab", {{0, ui::KeyTab, "Fruit"}}, {}},
      {"shift+tab", {{ui::ModShift, ui::KeyTab, "Fruit"}}, {}},
      {"enter chooses", {{0, ui::KeyDown, "Banana"}, {0, ui::KeyEnter, "Fruit"}}, {"Banana"}},
      {"space chooses", {{0, ui::KeyD, "Damson"}, {0, ui::KeySpace, "Fruit"}}, {"Damson"}},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    fruitMenu v;
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 400, 400);
    for (int i = 0; i < 20 && t.Focused() != "Fruit"; i++) t.Key(0, ui::KeyTab);
    ASSERT_EQ(t.Focused(), "Fruit");
    t.Key(0, ui::KeyEnter);
    ASSERT_TRUE(v.open);
    ASSERT_EQ(t.Focused(), "Apple");
    for (const step& s : tc.steps) {
      t.Key(s.mods, s.key);
      EXPECT_EQ(t.Focused(), s.focused) << "after key " << s.key;
    }
    EXPECT_EQ(v.open, t.Focused() != "Fruit");
    EXPECT_EQ(v.chosen, tc.chosen);
  }
}

// A screen reader meets a menu and its items, not a popup of buttons.
TEST(KeyboardMenu, IsAMenuOfMenuItems) {
  fruitMenu v;
  v.open = true;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 400, 400);
  const ui::accessNode* menu = t.Node("Fruit menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->Role, ui::RoleMenu - 2);
  const std::vector<ui::accessNode>& nodes = t.Access().Nodes;
  int items = 0;
  for (const ui::accessNode& n : nodes) {
    if (n.Parent < 0 || nodes[static_cast<size_t>(n.Parent)].Label != "Fruit menu") continue;
    EXPECT_EQ(n.Role, ui::RoleMenuItem - 2) << n.Label;
    items++;
  }
  EXPECT_EQ(items, 5);
}

TEST(SmoothChatScroll, WheelStepsGlideWithTheElementsOwnStateWhenNoneIsGiven) {
  ui::ScrollState* kept = nullptr;
  ui::Tester t(
      [&](const ui::Context& c) {
        ui::Element s = ui::Scroll(c).Size(100, 100).Label("Chat");
        smoothChatScroll(c, s, nullptr);
        kept = ui::Local(s, "scroll-state", [] { return ui::ScrollState{}; });
        s.Children([&] { ui::Box(c).Size(100, 2000); });
      },
      100, 100);
  fakeClock clock;
  clock.attach(t);
  t.Frame();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->MaxY, 1900);
  t.Move(50, 50);
  ui::surfaceEvent wheel;
  wheel.Kind = ui::evWheel;
  wheel.X = 50;
  wheel.Y = 50;
  wheel.DY = 300;
  wheel.Precise = false;  // a mouse wheel, not a touchpad
  t.Send(wheel);
  // The step glides: nothing has moved while the clock stands still.
  EXPECT_EQ(kept->Y, 0);
  clock.advance(100);
  t.Frame();
  float mid = kept->Y;
  EXPECT_GT(mid, 0);
  clock.advance(2000);
  t.Frame();
  EXPECT_GT(kept->Y, mid);
  EXPECT_NEAR(kept->Y, 300, 1);
}

}  // namespace
}  // namespace murlo::components
