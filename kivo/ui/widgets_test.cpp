// The stock widgets driven through the headless tester: colours are read back from the
// rendered frame, behaviour through clicks and keys, names and roles from the accessibility
// tree.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "base/os/platform.h"
#include "kivo/ui/api.h"
#include "kivo/ui/bitmap.h"
#include "kivo/ui/collapsible.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/router.h"
#include "kivo/ui/runtime.h"
#include "kivo/ui/svg.h"
#include "kivo/ui/widgets.h"
#include "testing/golden/golden.h"

namespace kivo::ui {
namespace {

// Reads one pixel of the last rendered frame. Rows are packed with four bytes a pixel, so in a
// 100-wide image (30, 15) starts at byte (15 * 100 + 30) * 4 = 6120. The index is not checked, so
// the point must lie inside the image.
Color pixel(const Tester& t, int x, int y) {
  RGBAImage img = t.Image();
  size_t i = (static_cast<size_t>(y) * static_cast<size_t>(img.Width) + static_cast<size_t>(x)) * 4;
  return Color{img.Pix[i], img.Pix[i + 1], img.Pix[i + 2], img.Pix[i + 3]};
}

// Returns the first node with exactly this label, or null. The pointer reaches into the tree
// passed in, so it must be looked up again after input has rebuilt the tree.
const accessNode* findAccess(const accessTree& tree, const std::string& label) {
  for (const accessNode& n : tree.Nodes)
    if (n.Label == label) return &n;
  return nullptr;
}

// A fake clock for the engine: frames see exactly the time the test sets.
struct clock {
  // Starts an hour past the zero Time, because the zero value is used for "not set" in fields such
  // as the window host's retryAt.
  Time now = Time{} + std::chrono::hours(1);
  // The engine keeps a callback that points at this object, so the clock has to be declared before
  // the Tester and so outlive it.
  void attach(Tester& t) {
    t.rt().clock = [this] { return now; };
  }
  void advance(int ms) { now += std::chrono::milliseconds(ms); }
};

// The labels are empty, so no glyph covers the sampled centre (30, 15) of the 60 x 30 button. The
// colours are read in the order rest, hover, press, since the pointer stays over the button once
// it has moved there.
TEST(Buttons, RestHoverAndPressColoursFollowTheStyle) {
  Theme th = LightTheme();
  struct {
    const char* name;
    bool primary;
    uint8_t style;
    // The borderless and segmented styles are expected to show the window background at rest, and
    // to share the standard button's hover and pressed colours.
    Color rest, hover, press;
  } cases[] = {
      {"standard", false, buttonStandard, th.Surface, th.SurfaceHover, th.SurfacePressed},
      {"primary", true, buttonStandard, th.Accent, th.AccentHover, th.AccentPressed},
      {"borderless", false, buttonBorderless, th.Background, th.SurfaceHover, th.SurfacePressed},
      {"segmented", false, buttonSegmented, th.Background, th.SurfaceHover, th.SurfacePressed},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Tester t(
        [&](const Context& c) {
          // The style belongs to the build scope and not to the button, so it must be set before
          // the button is built. It is put back afterwards so that nothing built later picks it
          // up.
          c.resolve()->buttonStyle = tc.style;
          Element b = tc.primary ? PrimaryButton(c, "") : Button(c, "");
          b.Size(60, 30);
          c.resolve()->buttonStyle = buttonStandard;
        },
        100, 100);
    EXPECT_EQ(pixel(t, 30, 15), tc.rest);
    t.Move(30, 15);
    EXPECT_EQ(pixel(t, 30, 15), tc.hover);
    t.Press(30, 15);
    EXPECT_EQ(pixel(t, 30, 15), tc.press);
    t.Release(30, 15);
  }
}

// Three buttons of height 30 stack up, so y = 15, 45 and 75 are their centres: one with its own
// background, one disabled, and one that is enabled itself but sits in a disabled box.
TEST(Buttons, CallerBackgroundAndDisabledStateWinOverHover) {
  Color mine{10, 200, 30, 255};
  Tester t(
      [&](const Context& c) {
        Button(c, "").Size(60, 30).Background(mine);
        Button(c, "").Size(60, 30).Disabled(true);
        Box(c).Disabled(true).Children([&] { Button(c, "").Size(60, 30); });
      },
      100, 200);
  // The rest colours of the disabled buttons are taken before any pointer input, so the checks at
  // the end compare with a frame that no hover has touched.
  Color disabledRest = pixel(t, 30, 45);
  Color insideRest = pixel(t, 30, 75);
  for (float y : {15.0f, 45.0f, 75.0f}) {
    Color before = pixel(t, 30, static_cast<int>(y));
    t.Move(30, y);
    t.Press(30, y);
    // Move and Press have both happened by now, so this one comparison covers the hover and the
    // pressed colour.
    EXPECT_EQ(pixel(t, 30, static_cast<int>(y)), before) << "y " << y;
    t.Release(30, y);
  }
  EXPECT_EQ(pixel(t, 30, 15), mine);
  EXPECT_EQ(pixel(t, 30, 45), disabledRest);
  EXPECT_EQ(pixel(t, 30, 75), insideRest);
}

TEST(Checkbox, ClicksToggleTheCallersBoolAndTheTreeReportsIt) {
  bool on = false, off = false;
  int64_t withLabel = -1, without = -1;
  bool disabled = false;
  Tester t(
      [&](const Context& c) {
        Element a = Checkbox(c, &on, "Wrap lines");
        // Label here names the element for the accessibility tree and for Click. It adds no child,
        // which is why the child count below stays at 1.
        Element b = Checkbox(c, &off, "").Label("bare");
        Checkbox(c, &disabled, "Locked").Disabled(true);
        withLabel = a.resolve()->nchild;
        without = b.resolve()->nchild;
      },
      200, 200);
  // The box and the label text.
  EXPECT_EQ(withLabel, 2);
  EXPECT_EQ(without, 1);  // the box only
  const accessNode* n = findAccess(t.Access(), "Wrap lines");
  ASSERT_NE(n, nullptr);
  // The tree numbers roles two lower than the element role constants, hence the subtraction here
  // and in the other role checks.
  EXPECT_EQ(n->Role, RoleCheckbox - 2);
  EXPECT_EQ(n->States & accChecked, 0u);
  ASSERT_TRUE(t.Click("Wrap lines"));
  EXPECT_TRUE(on);
  n = findAccess(t.Access(), "Wrap lines");
  EXPECT_NE(n->States & accChecked, 0u);
  ASSERT_TRUE(t.Click("Wrap lines"));
  EXPECT_FALSE(on);
  // Click reports only that the element was found and clicked. The disabled checkbox is found as
  // well, but its bool must stay as it was.
  ASSERT_TRUE(t.Click("Locked"));
  EXPECT_FALSE(disabled);
  // Space on the focused checkbox toggles it too.
  ASSERT_TRUE(t.Click("bare"));
  // The click has turned the value on and left the focus on this checkbox, so the Space that
  // follows reaches it and turns it off again.
  EXPECT_TRUE(off);
  t.Key(0, KeySpace);
  EXPECT_FALSE(off);
}

// With a value of 0.5 the fill covers half of the 100 pixels. The sample at x = 10 then lies in
// the filled half and the one at x = 90 in the empty half, and right to left swaps the two. A
// value of 1.7 has to stop at a full bar.
TEST(Progress, FillsFromTheStartEdgeAndAnimatesWhenIndeterminate) {
  Theme th = LightTheme();
  struct {
    const char* name;
    double value;
    bool rtl;
    Color left, right;
  } cases[] = {
      {"half", 0.5, false, th.Accent, th.Border},
      {"over one fills all", 1.7, false, th.Accent, th.Accent},
      {"right to left", 0.5, true, th.Border, th.Accent},
      {"zero", 0, false, th.Border, th.Border},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Tester t(
        [&](const Context& c) {
          Row(c).Width(100).Direction(tc.rtl ? 1 : 0).Children([&] { Progress(c, tc.value).Width(100); });
        },
        100, 50);
    EXPECT_EQ(pixel(t, 10, 3), tc.left);
    EXPECT_EQ(pixel(t, 90, 3), tc.right);
    // A bar with a known value is still, so it must not keep asking for frames.
    EXPECT_FALSE(t.host().requested);
  }
  double shown = -1;
  Tester t(
      [&](const Context& c) {
        Element p = Progress(c, -1).Width(100);
        // The third entry of accRange holds the current value. For an indeterminate bar it stays
        // at the -1 that was passed in.
        shown = p.resolve()->rare().accRange[2];
      },
      100, 50);
  t.Frame();
  EXPECT_TRUE(t.rt().repainting || t.host().requested);  // frames keep coming
  EXPECT_EQ(shown, -1);
  const accessTree& tree = t.Access();
  bool found = false;
  for (const accessNode& n : tree.Nodes) {
    // Range checks apply to the progress node alone. The found flag makes the test fail if there
    // is no such node, where the loop would otherwise pass without checking anything.
    if (n.Role != RoleProgress - 2) continue;
    found = true;
    EXPECT_EQ(n.Min, 0);
    EXPECT_EQ(n.Max, 1);
  }
  EXPECT_TRUE(found);
}

// Walks one dialog through closed, opened, Tab cycling, Escape, and a second opening that ends
// with a click on the backdrop. The caller's bool is the only switch, and the dialog itself writes
// false to it.
TEST(Modal, ClosedBuildsNothingAndOpenTrapsFocusUntilDismissed) {
  bool open = false;
  bool gotPanel = false;
  Tester t(
      [&](const Context& c) {
        Button(c, "Outside").Label("Outside");
        Element p = Modal(c, &open, [&] {
          Button(c, "One").Label("One");
          Button(c, "Two").Label("Two");
        });
        // Set again on each build pass, so it tells whether the latest pass built the dialog.
        gotPanel = !p.zero();
      },
      300, 300);
  EXPECT_FALSE(gotPanel);
  EXPECT_EQ(t.rt().c.overlay, nullptr);
  open = true;
  // The bool was changed outside any event, so the tester has to run frames before the dialog
  // exists and has taken the focus.
  t.settle();
  EXPECT_TRUE(gotPanel);
  EXPECT_EQ(t.Focused(), "One");  // focus is pulled into the dialog
  // Tab goes from One to Two and then wraps to One. "Outside" must not turn up, although it is
  // still built behind the dialog.
  for (const char* want : {"Two", "One", "Two"}) {
    t.Key(0, KeyTab);
    EXPECT_EQ(t.Focused(), want);
  }
  t.Key(0, KeyEscape);
  EXPECT_FALSE(open);
  EXPECT_FALSE(gotPanel);
  // A click on the backdrop outside the panel closes it as well.
  open = true;
  t.settle();
  // A point near the lower left corner of the 300 x 300 window, clear of the panel.
  t.Click(5, 295);
  EXPECT_FALSE(open);
}

// Each case clicks one link and checks both possible outcomes, so a target that went to the wrong
// place, or to both, fails. A path goes to the router when there is one, a target with a scheme
// skips the router, and refused targets leave both results empty.
TEST(Link, TargetsGoToTheRouterOrTheURLOpener) {
  struct {
    const char* name;
    const char* target;
    bool router;
    const char* pushed;  // the router's location after the click; "" untouched
    const char* opened;  // what the host was asked to open; "" nothing
  } cases[] = {
      {"path with router", "/settings", true, "/settings", ""},
      {"scheme with router", "https://example.com/a", true, "", "https://example.com/a"},
      {"mail", "mailto:a@example.com", false, "", "mailto:a@example.com"},
      // Only what is safe to hand to the system leaves the window.
      {"path without router", "/settings", false, "", ""},
      {"file", "file:///etc/passwd", true, "", ""},
      {"script", "javascript:alert(1)", false, "", ""},
      {"program", "ms-settings:privacy", false, "", ""},
      {"control character", "https://example.com/\n", false, "", ""},
      {"empty target", "", true, "", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Router router;
    Tester t(
        [&](const Context& c) {
          if (tc.router) c.resolve()->router = &router;
          Link(c, "Open", tc.target);
        },
        200, 100);
    // The runtime exists only once the Tester has been constructed, so the router is tied to it
    // here, before the click that may navigate.
    router.rt = &t.rt();
    ASSERT_TRUE(t.Click("Open"));
    // A router that was never used has no entries, and back() on an empty container is undefined,
    // so that case is read as an empty location.
    std::string loc = router.entries.empty() ? "" : router.entries.back()->loc;
    EXPECT_EQ(loc, tc.pushed);
    std::string opened = t.host().opened.empty() ? "" : t.host().opened.back();
    EXPECT_EQ(opened, tc.opened);
  }
}

TEST(Link, HoverUnderlinesAndTheTreeNamesALink) {
  bool underlined = false;
  Tester t(
      [&](const Context& c) {
        Element l = Link(c, "Docs", "https://example.com");
        // Captured while building, so it shows the style of the latest pass. The Move below has to
        // cause a rebuild for it to change.
        underlined = l.resolve()->ts.underline;
      },
      200, 100);
  EXPECT_FALSE(underlined);
  auto r = t.Find("Docs");
  ASSERT_TRUE(r.has_value());
  // Two pixels inside the corner of the text's rectangle, so that the pointer is over the link and
  // not on its edge.
  t.Move(r->X + 2, r->Y + 2);
  EXPECT_TRUE(underlined);
  const accessNode* n = findAccess(t.Access(), "Docs");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->Role, RoleLink - 2);
}

// Runs on the fake clock, so the easing is sampled at exact times: 100 ms after the click it must
// be under way, and at 250 ms it must be over.
TEST(Collapsible, ClosingShrinksThePanelUntilTheEaseEnds) {
  bool open = true;
  clock clk;
  float panelH = -1;
  bool built = false;
  float progress = -1;
  Tester t(
      [&](const Context& c) {
        CollapsibleParts parts = CollapsibleBase(c, &open);
        parts.Trigger.Label("Section").Height(20);
        progress = parts.Progress();
        Element inner = parts.Panel([&] { Box(c).Height(100); });
        built = !inner.zero();
        // The height being animated is that of the panel's parent element, not of the content,
        // which stays 100 high. A panel that was not built leaves -1.
        panelH = built ? inner.resolve()->parent->height.v : -1;
      },
      200, 300);
  clk.attach(t);
  t.settle();
  EXPECT_TRUE(built);
  EXPECT_EQ(progress, 1);
  const accessNode* n = findAccess(t.Access(), "Section");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->Role, RoleDisclosure - 2);
  EXPECT_NE(n->States & accExpanded, 0u);

  ASSERT_TRUE(t.Click("Section"));
  EXPECT_FALSE(open);
  EXPECT_TRUE(built);  // still closing
  clk.advance(100);
  t.Frame();
  EXPECT_TRUE(built);
  EXPECT_GT(progress, 0);
  EXPECT_LT(progress, 1);
  // The visible height is the content height times the progress, so at a progress of 0.4 it would
  // be 40.
  EXPECT_NEAR(panelH, 100 * progress, 0.01);
  // This makes 250 ms since the click. Progress must have reached 0, and the content must no
  // longer be built.
  clk.advance(150);
  t.Frame();
  t.Frame();
  EXPECT_EQ(progress, 0);
  EXPECT_FALSE(built);
}

// The row is 200 wide and holds 50 + 1 + 30 of fixed width, so the spacer gets 119. That puts the
// upright divider at x = 169 and b at 170.
TEST(LayoutPieces, SpacersTakeTheFreeSpaceAndDividersRunAcrossTheParent) {
  Theme th = LightTheme();
  uint64_t stripID = 0;
  Tester t(
      [&](const Context& c) {
        Column(c).Size(200, 200).Children([&] {
          Row(c).Label("row").Size(200, 40).Children([&] {
            Box(c).Label("a").Size(50, 20);
            Spacer(c);
            Divider(c).Label("upright");
            Box(c).Label("b").Size(30, 20);
          });
          Divider(c).Label("flat");
          Element strip = ScrollHorizontal(c).Label("strip").Size(100, 60).Children([&] {
            // Without Shrink(0) the box could be squeezed to the strip's 100 pixels, and there
            // would be nothing to scroll.
            Box(c).Label("wide").Size(300, 20).Shrink(0);
          });
          // The ID is kept because the scroll offset is looked up in the runtime's element state
          // after the pass has ended.
          stripID = strip.ID();
        });
      },
      200, 200);
  auto rect = [&](const char* label) {
    std::optional<Rect> r = t.Find(label);
    EXPECT_TRUE(r.has_value()) << label;
    return r.value_or(Rect{});
  };
  EXPECT_FLOAT_EQ(rect("b").X, 170);
  // In a row the divider is an upright rule as high as the row; under it a flat one as wide
  // as the column.
  Rect up = rect("upright"), flat = rect("flat");
  EXPECT_FLOAT_EQ(up.W, 1);
  EXPECT_FLOAT_EQ(up.H, 40);
  EXPECT_FLOAT_EQ(flat.W, 200);
  EXPECT_FLOAT_EQ(flat.H, 1);
  EXPECT_EQ(pixel(t, static_cast<int>(up.X), 20), th.Border);
  EXPECT_EQ(pixel(t, 100, static_cast<int>(flat.Y)), th.Border);
  // A horizontal scroll row centres its content across and scrolls along.
  Rect strip = rect("strip"), wide = rect("wide");
  // The strip is 60 high and the box 20, so centring leaves (60 - 20) / 2 = 20 above it.
  EXPECT_FLOAT_EQ(wide.Y - strip.Y, 20);
  // Shift turns the vertical wheel step of 20 into a horizontal one. The range is 300 - 100 = 200,
  // so the step is not cut short.
  t.Wheel(50, strip.Y + 30, 0, 20, ModShift);
  EXPECT_EQ(t.rt().stateOf(stripID)->scrollX, 20);
}

TEST(LayoutPieces, ImagesKeepTheSourceAspectAndIconsFollowTheTextSize) {
  scene::Picture pic;
  pic.Format = scene::PixelFormat::RGBA;
  pic.Bounds = scene::IRect::Of(0, 0, 40, 20);
  // Four bytes a pixel with no padding, so a row takes 160 bytes and the whole picture 3200, all
  // 255 for opaque white.
  pic.Stride = 4 * 40;
  pic.Pix.assign(4 * 40 * 20, 255);
  std::shared_ptr<Bitmap> bitmap = NewBitmap(std::move(pic));
  std::shared_ptr<const SVG> wideSVG = MustParseSVG(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="12"><rect width="24" height="12"/></svg>)");
  std::pair<float, float> icon{-1, -1}, bare{-1, -1}, picture{-1, -1}, empty{-1, -1};
  float bitmapAspect = 0, svgAspect = 0;
  Tester t(
      [&](const Context& c) {
        Column(c).Children([&] {
          Element b = Image(c, bitmap).Label("bitmap").Width(100);
          Element s = Image(c, wideSVG).Label("svg").Width(60);
          Element i = Icon(c, wideSVG).FontSize(16);
          Element n = Icon(c, nullptr).FontSize(16);
          Element e = Image(c, std::shared_ptr<Bitmap>());
          bitmapAspect = b.resolve()->aspect;
          svgAspect = s.resolve()->aspect;
          // Intrinsic sizes come from the source and ignore a set width: the picture stays 40 x 20
          // although its element is 100 wide. An icon takes its height from the font size and its
          // width from the aspect, so 16 gives 32 x 16. Without a source an icon is a 16 x 16
          // square, and an image is 0 x 0.
          icon = intrinsicSize(i.resolve());
          bare = intrinsicSize(n.resolve());
          picture = intrinsicSize(b.resolve());
          empty = intrinsicSize(e.resolve());
        });
      },
      200, 200);
  EXPECT_FLOAT_EQ(bitmapAspect, 2);
  EXPECT_FLOAT_EQ(svgAspect, 2);
  EXPECT_EQ(icon, std::make_pair(32.0f, 16.0f));
  EXPECT_EQ(bare, std::make_pair(16.0f, 16.0f));
  EXPECT_EQ(picture, std::make_pair(40.0f, 20.0f));
  EXPECT_EQ(empty, std::make_pair(0.0f, 0.0f));
  // Only the width was set, so the height follows from the aspect of 2: 100 / 2 = 50 here and 60 /
  // 2 = 30 for the SVG.
  EXPECT_FLOAT_EQ(t.Find("bitmap")->H, 50);
  EXPECT_FLOAT_EQ(t.Find("svg")->H, 30);
}

// The opener is recorded when the layer first appears. Clicking B while the layer is still open
// moves the focus, but must not replace A in the record.
TEST(Overlay, RemembersTheElementFocusedWhenItOpened) {
  bool open = false;
  uint64_t layer = 0, first = 0;
  Tester t(
      [&](const Context& c) {
        first = Button(c, "A").Label("A").ID();
        Button(c, "B").Label("B");
        // The layer is left out of the first passes, so A can be focused before it opens.
        if (!open) return;
        coreOverlay(*c.resolve(), [&] {
          node* n = c.resolve()->newElement(kindBox);
          layer = n->id;
        });
      },
      200, 200);
  ASSERT_TRUE(t.Click("A"));
  open = true;
  t.settle();
  ASSERT_EQ(t.rt().openers.count(layer), 1u);
  EXPECT_EQ(t.rt().openers[layer], first);
  ASSERT_TRUE(t.Click("B"));
  t.settle();
  EXPECT_EQ(t.rt().openers[layer], first);
}

// A popover opened where a tooltip stood a moment before (the tip of the element focused on
// the way to the popover's button) is a layer of its own: closing it gives the focus back to
// the button, not to the element whose tip was there.
TEST(Overlay, APopoverDoesNotTakeOverTheLayerOfATip) {
  bool open = false;
  Tester t(
      [&](const Context& c) {
        Button(c, "A").Label("A").Tooltip("Tip of A");
        Element b = Button(c, "B").Label("B").Tooltip("Tip of B").OnClick([&] { open = true; });
        PopoverBase(c, b, &open, [&](Element pop) {
          pop.Children([&] { ButtonBase(c).Label("Inside").AutoFocus(); });
        });
      },
      300, 300);
  t.Key(0, KeyTab);
  ASSERT_EQ(t.Focused(), "A");
  // Makes sure a tip layer really was there, since the rest of the test is about a popover that
  // follows one.
  ASSERT_TRUE(t.HasText("Tip of A"));
  t.Key(0, KeyTab);
  ASSERT_EQ(t.Focused(), "B");
  t.Key(0, KeyEnter);
  ASSERT_TRUE(open);
  // AutoFocus has moved the focus into the popover, so the Escape below is handled with the focus
  // inside it.
  ASSERT_EQ(t.Focused(), "Inside");
  t.Key(0, KeyEscape);
  EXPECT_FALSE(open);
  EXPECT_EQ(t.Focused(), "B");
}

TEST(Golden, StockWidgets) {
  if (base::os::kWindows) GTEST_SKIP() << "anti-aliased edges differ from the Linux goldens by a few levels (the C library's math functions differ)";
  RGBAImage img = Render(
      [](const Context& c) {
        // Static, so that the lambda can use them without a capture and the pointers given to
        // Checkbox stay valid after the pass. The labels are all empty, which keeps text out of
        // the picture.
        static bool on = true, off = false;
        Column(c).Padding({8}).Gap(8).Children([&] {
          Row(c).Gap(8).Children([&] {
            Button(c, "").Size(40, 20);
            PrimaryButton(c, "").Size(40, 20);
          });
          Row(c).Gap(8).Children([&] {
            Checkbox(c, &on, "");
            Checkbox(c, &off, "");
          });
          Progress(c, 0.4).Width(96);
        });
      },
      112, 84, 1);
  testing_golden::ExpectGolden(std::string(TEST_SOURCE_DIR) + "/testdata/stock_widgets.png", TEST_BINARY_DIR,
                               static_cast<int>(img.Width), static_cast<int>(img.Height), img.Pix);
}

}  // namespace
}  // namespace kivo::ui
