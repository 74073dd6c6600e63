/*
 * Checks the theme record by value and the window frame by running it headless. The frame is
 * checked in two ways: buildFrame reads the nodes while the pass runs, and the last test reads
 * pixels from the rendered image.
 */
#include "internal/components/theme.h"

#include <gtest/gtest.h>

#include "kivo/ui/headless.h"
#include "kivo/ui/node.h"

namespace murlo::components {
namespace {

namespace ui = kivo::ui;

// The expected alphas are the fractions times 255, rounded: 0.18 gives 45.9 and so 46, 0.6 gives
// 153, and 0.35 gives 89.25 and so 89.
TEST(Theme, AlphaTokensScaleTheTextColour) {
  ui::Theme t = Theme();
  struct {
    const char* name;
    ui::Color got;
    uint8_t alpha;
  } cases[] = {{"Selection", t.Selection, 46}, {"Focus", t.Focus, 153}, {"Scrollbar", t.Scrollbar, 89}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, ui::Color(255, 255, 255, c.alpha));
  }
}

TEST(Theme, EachCallMakesItsOwnRecord) {
  ui::Theme a = Theme();
  ui::Theme b = Theme();
  EXPECT_EQ(a, b);
  // Changing a must reach neither b nor the records that later calls return.
  a.Surface = ui::Color(1, 2, 3, 255);
  a.Radius = 0;
  EXPECT_NE(a, b);
  EXPECT_EQ(b, Theme());
  EXPECT_EQ(b.Surface, ui::Hex("#171717"));
}

// What one frame of WindowFrame left on the root and the frame element.
struct framed {
  ui::Color rootBg;
  // No case expects -1, so a frame that resolves to no node fails the radius check instead of
  // passing as square.
  float radius = -1;
  bool clips = false;
  bool themed = false;
  bool childBuilt = false;
};

// Copies what it needs out of the nodes inside the build callback, so the result stays valid after
// the Tester is gone.
framed buildFrame(bool transparent, bool maximized) {
  framed out;
  ui::Theme theme = Theme();
  ui::Tester t(
      [&](const ui::Context& c) {
        ui::Element f = WindowFrame(c, theme, transparent, maximized, [&] {
          ui::Text(c, "inside");
          out.childBuilt = true;
        });
        if (ui::node* n = f.resolve()) {
          out.radius = n->radius[0];
          out.clips = n->clips();
        }
        out.rootBg = ui::Root(c).resolve()->bg;
        const ui::Theme* pass = ui::ThemeOf(c);
        out.themed = pass != nullptr && pass->Surface == theme.Surface && pass->Dark;
      },
      200, 100);
  return out;
}

TEST(WindowFrame, CornersRoundOnlyForATransparentWindowThatIsNotMaximized) {
  struct {
    bool transparent, maximized;
    float radius;
  } cases[] = {{false, false, 0}, {false, true, 0}, {true, false, 18}, {true, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "transparent " << c.transparent << " maximized " << c.maximized);
    framed f = buildFrame(c.transparent, c.maximized);
    EXPECT_EQ(f.radius, c.radius);
    EXPECT_TRUE(f.clips);
    EXPECT_TRUE(f.themed);
    EXPECT_TRUE(f.childBuilt);
    if (c.transparent)
      EXPECT_EQ(f.rootBg, ui::Color(0, 0, 0, 0));
    else
      EXPECT_EQ(f.rootBg.A, 255);
  }
}

TEST(WindowFrame, FillsTheWindowWithTheSurfaceColour) {
  ui::Theme theme = Theme();
  // The null children also cover a frame without content.
  ui::Tester t([&](const ui::Context& c) { WindowFrame(c, theme, false, false, nullptr); }, 120, 80);
  auto box = t.Find("Window frame");
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->W, 120);
  EXPECT_EQ(box->H, 80);
  ui::RGBAImage img = t.Image();
  // Two opposite corners and the centre: the corner pixels would differ from Surface if an opaque
  // window were rounded.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{119, 79}, std::pair{60, 40}}) {
    // Pixels lie row by row, four bytes each. In an image 120 wide, (119, 79) starts at (79 * 120
    // + 119) * 4 = 38396.
    size_t i = (static_cast<size_t>(y) * static_cast<size_t>(img.Width) + static_cast<size_t>(x)) * 4;
    EXPECT_EQ(ui::Color(img.Pix[i], img.Pix[i + 1], img.Pix[i + 2], img.Pix[i + 3]), theme.Surface) << x << "," << y;
  }
}

}  // namespace
}  // namespace murlo::components
