/*
 * Drives the title bar headless inside a real WindowFrame and checks its layout, callbacks,
 * keyboard order and hover colours, then checks the limits of the sidebar width. The title bar
 * tests share titleView, which holds the window's state and rebuilds the bar from it on each
 * frame. A callback changes that state, and the next build shows the result.
 */
#include "internal/components/titlebar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/components/sidebar_width.h"
#include "internal/components/theme.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;

// A title bar in a 600-wide window whose buttons count their presses; maximize flips the
// maximized flag as a window would.
struct titleView {
  ui::Theme theme = Theme();
  // False passes a null toggle callback, which leaves the toggle out of the bar.
  bool withToggle = true;
  bool collapsed = false;
  bool maximized = false;
  int toggles = 0, minimizes = 0, closes = 0, newChats = 0;

  // Reads the fields afresh on each pass, so a changed flag shows once another frame is built. The
  // callbacks capture this, so the view has to outlive the Tester; the tests declare it first for
  // that reason.
  void build(const ui::Context& c) {
    WindowFrame(c, theme, false, maximized, [&] {
      // The explicit std::function gives both branches of the conditional one type, as a lambda
      // and nullptr share none.
      TitleBar(
          c, theme, collapsed, withToggle ? std::function<void()>([this] { toggles++; }) : nullptr, maximized,
          [this] { minimizes++; }, [this] { maximized = !maximized; }, [this] { closes++; }, [this] { newChats++; });
    });
  }
};

TEST(TitleBar, ControlsFollowTheWindowAndCallTheirCallbacks) {
  titleView v;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 100);
  ASSERT_TRUE(t.Find("Title bar").has_value());
  EXPECT_EQ(t.Find("Title bar")->H, 36);
  EXPECT_EQ(t.Find("Minimize")->W, 40);
  EXPECT_TRUE(t.HasText("Collapse sidebar"));
  EXPECT_EQ(t.Find("Collapse sidebar")->X, 14);
  EXPECT_EQ(t.Find("Collapse sidebar")->W, 28);
  // The controls sit at the right edge, close last.
  EXPECT_EQ(t.Find("Close window")->X, 560);
  // Counted from the right edge in steps of 40: 600 - 40 = 560 for close, then 520 for maximize.
  EXPECT_EQ(t.Find("Maximize")->X, 520);

  // The same callback serves both directions, so the second press, on the renamed button, has to
  // bring the first state back.
  ASSERT_TRUE(t.Click("Maximize"));
  EXPECT_TRUE(v.maximized);
  EXPECT_FALSE(t.HasText("Maximize"));
  ASSERT_TRUE(t.Click("Restore"));
  EXPECT_FALSE(v.maximized);
  EXPECT_TRUE(t.HasText("Maximize"));

  ASSERT_TRUE(t.Click("Minimize"));
  ASSERT_TRUE(t.Click("Close window"));
  ASSERT_TRUE(t.Click("Collapse sidebar"));
  EXPECT_EQ(v.minimizes, 1);
  EXPECT_EQ(v.closes, 1);
  EXPECT_EQ(v.toggles, 1);

  // With the sidebar away, a new chat stays one click away beside the toggle.
  EXPECT_FALSE(t.HasText("New chat"));
  // Set from outside rather than by a click, so a frame must be run before the new labels can be
  // found.
  v.collapsed = true;
  t.Frame();
  EXPECT_TRUE(t.HasText("Expand sidebar"));
  auto toggle = t.Find("Expand sidebar"), newChat = t.Find("New chat");
  ASSERT_TRUE(toggle && newChat);
  EXPECT_GT(newChat->X, toggle->X + toggle->W);
  ASSERT_TRUE(t.Click("New chat"));
  EXPECT_EQ(v.newChats, 1);
}

TEST(TitleBar, TheTitleStaysCentredWithOrWithoutTheToggle) {
  for (bool toggle : {true, false}) {
    SCOPED_TRACE(toggle);
    titleView v;
    v.withToggle = toggle;
    ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 100);
    EXPECT_EQ(t.HasText("Collapse sidebar"), toggle);
    std::optional<ui::Rect> title = t.Find("Window title");
    ASSERT_TRUE(title.has_value());
    // The centre of a 600 wide window is 300 and that of the 36 high bar is 18. Half a unit of
    // tolerance leaves room for rounding of the text's size.
    EXPECT_NEAR(title->X + title->W / 2, 300, 0.5);
    EXPECT_NEAR(title->Y + title->H / 2, 18, 0.5);
  }
}

TEST(TitleBar, TheKeyboardReachesTheToggleAndTheControlsInOrder) {
  titleView v;
  ui::Tester t([&](const ui::Context& c) { v.build(c); }, 600, 100);
  // A pixel inside a control's box, clear of its icon and its focus ring.
  auto inside = [&](const std::string& label) {
    // The label must be on screen, since the result of Find is used without a check.
    ui::Rect r = *t.Find(label);
    ui::RGBAImage img = t.Image();
    // Three units below the top edge, at half the width. For Minimize at x 480 that is pixel (500,
    // 3), at byte (3 * 600 + 500) * 4 = 9200 in an image 600 wide.
    size_t i = (static_cast<size_t>(r.Y + 3) * static_cast<size_t>(img.Width) + static_cast<size_t>(r.X + r.W / 2)) * 4;
    return ui::Color(img.Pix[i], img.Pix[i + 1], img.Pix[i + 2], img.Pix[i + 3]);
  };
  // At rest the button and the bar paint no background, so the frame's Surface shows.
  EXPECT_EQ(inside("Minimize"), v.theme.Surface);
  std::vector<std::string> order;
  // Four stops, because the sidebar is not collapsed and New chat is not built. Focus reached by
  // Tab counts as visible, which gives the button its hover background.
  for (int i = 0; i < 4; i++) {
    t.Key(0, ui::KeyTab);
    order.push_back(t.Focused());
    EXPECT_EQ(inside(order.back()), v.theme.SurfaceHover) << order.back();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Collapse sidebar", "Minimize", "Maximize", "Close window"}));
}

// Zero and NaN count as no stored width and give 248. Other values are held between 200 and 400,
// so -5 becomes 200 rather than the default.
TEST(ClampSidebarWidth, FallsBackAndClamps) {
  struct {
    float in, want;
  } cases[] = {{0, 248}, {std::numeric_limits<float>::quiet_NaN(), 248}, {150, 200}, {200, 200},
               {321, 321}, {400, 400}, {500, 400}, {-5, 200}};
  for (const auto& c : cases) EXPECT_EQ(ClampSidebarWidth(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace murlo::components
