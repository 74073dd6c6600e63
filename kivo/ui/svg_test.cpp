/*
 * Tests parsing, the icon path through the mask atlas, the picture path through the engine's
 * cache, and the final pixels. The icon and picture tests call the painter directly and inspect
 * the scene and the engine's svgs state. The golden test instead paints a node tree, rasterises
 * the scene and compares it with a stored image.
 */
#include "kivo/ui/svg.h"

#include <gtest/gtest.h>

#include "base/os/platform.h"
#include "kivo/internal/raster/raster.h"
#include "kivo/ui/uitest_test.h"
#include "testing/golden/golden.h"

namespace kivo::ui {
namespace {

// Uses currentColor, so its pictures are cached per colour; kFixed below does not and covers the
// other case.
const char* kSquare =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50" viewBox="0 0 100 50">)"
    R"(<rect x="10" y="10" width="80" height="30" fill="currentColor"/></svg>)";
const char* kFixed =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"><rect width="100" height="50" fill="#f00"/></svg>)";

// drawIcon returns early without a text system, so icon tests must attach one.
struct iconFixture : testing::fixture {
  text::System sys;
  iconFixture() {
    e.text = &sys;
    sys.BeginFrame();
  }
};

TEST(SVGTest, Parsing) {
  auto a = ParseSVG(kSquare);
  auto b = ParseSVG(kSquare);
  ASSERT_TRUE(a.Ok());
  ASSERT_TRUE(b.Ok());
  EXPECT_NE(a.Value()->id, 0u);
  // Equal text still gives separate documents, each with its own id.
  EXPECT_NE(a.Value()->id, b.Value()->id);
  EXPECT_EQ(a.Value()->Size(), std::make_pair(100.0f, 50.0f));
  EXPECT_FALSE(ParseSVG("not svg").Ok());
  EXPECT_EQ(searchIcon()->Size(), std::make_pair(24.0f, 24.0f));
}

TEST(SVGDeathTest, MustParseStops) { EXPECT_DEATH(MustParseSVG("<nope/>"), "ui: svg: "); }

TEST(SVGTest, IconAnglesCanvasAndColour) {
  iconFixture f;
  auto s = MustParseSVG(kSquare);
  Painter& p = f.painter(100, 100);
  p.drawIcon(s, 20, 20, 10, 6, 45, RGBA(0, 0, 0, 255));
  ASSERT_EQ(f.e.scene.Glyphs.size(), 1u);
  // (10 + 6) * 0.7071 = 11.31 rounds up to 12 on both sides, and 2 pixels are added; both
  // differences from the box are already even.
  EXPECT_EQ(f.e.svgs.job.cw, 14);
  EXPECT_EQ(f.e.svgs.job.ch, 14);
  EXPECT_EQ(f.e.scene.Glyphs[0].X, 18);  // 2 left of the box
  EXPECT_EQ(f.e.scene.Glyphs[0].Y, 16);  // 4 above it
  struct Case {
    float rotate, snapped;
  };
  // The cases cover a negative angle, rounding up to a full turn, and a half step: 0.03125 * 16 =
  // 0.5 rounds to 1, which is 0.0625 degrees.
  for (Case c : {Case{-90, 270}, Case{359.98f, 0}, Case{0.03125f, 0.0625f}}) {
    p.drawIcon(s, 20, 20, 10, 10, c.rotate, RGBA(0, 0, 0, 255));
    EXPECT_EQ(f.e.svgs.job.rotate, c.snapped) << c.rotate;
  }
  size_t n = f.e.scene.Glyphs.size();
  p.drawIcon(s, 20, 20, 10, 10, 0, RGBA(0, 0, 0, 0));  // transparent: nothing
  EXPECT_EQ(f.e.scene.Glyphs.size(), n);
  p.opacity = 0.5f;
  p.drawIcon(s, 20, 20, 10, 10, 0, RGBA(0, 0, 0, 255));
  // Half of 255 is 127.5, rounded to 128.
  EXPECT_EQ(f.e.scene.Glyphs.back().Color.A, 128);
}

TEST(SVGTest, PicturesFitAndReuse) {
  testing::fixture f;
  auto s = MustParseSVG(kSquare);
  Painter& p = f.painter(200, 200);
  // The first call starts the picture's draw on a task; once it is done the next shows it.
  auto draw = [&](const std::shared_ptr<const SVG>& sv, uint8_t fit, float w, float h, Color c) -> const scene::Op& {
    p.drawSVG(sv, fit, false, 0, 0, w, h, Radii{}, c);
    // Without this wait the second call might still find no finished picture and add no op, and
    // back() would not be the picture expected.
    f.e.waitPictures();
    p.drawSVG(sv, fit, false, 0, 0, w, h, Radii{}, c);
    return f.e.scene.Ops.back();
  };
  // The scale is min(0.4, 0.8), giving 40 x 20, centred with 10 above and below.
  EXPECT_EQ(draw(s, FitContain, 40, 40, RGBA(0, 0, 255, 255)).Rect, (Rect{0, 10, 40, 20}));
  // The reference points into the scene's op list, so it is read before the next draw adds to that
  // list.
  const scene::Op& cover = draw(s, FitCover, 40, 40, RGBA(0, 0, 255, 255));
  EXPECT_EQ(cover.Rect, (Rect{0, 0, 40, 40}));
  EXPECT_EQ(cover.Src, (Rect{20, 0, 40, 40}));
  // The image holds the whole 80-pixel-wide picture; the crop is only in Src.
  EXPECT_EQ(cover.Image->W, 80);

  // Two colours at one size in one frame keep two entries; a later new colour reuses the
  // image of one no longer drawn.
  auto red = draw(s, FitContain, 40, 40, RGBA(255, 0, 0, 255)).Image;
  // Blue at 40 x 20, blue at 80 x 40 and red at 40 x 20.
  EXPECT_EQ(f.e.svgs.pictures.size(), 3u);
  // In the new frame blue is drawn again and red is not, so green may take over red's image and
  // the count stays at 3.
  f.e.frame = 2;
  draw(s, FitContain, 40, 40, RGBA(0, 0, 255, 255));
  EXPECT_EQ(draw(s, FitContain, 40, 40, RGBA(0, 255, 0, 255)).Image, red);
  EXPECT_EQ(f.e.svgs.pictures.size(), 3u);
  // A document without the current colour ignores the colour in its key.
  auto fixed = MustParseSVG(kFixed);
  draw(fixed, FitFill, 10, 10, RGBA(1, 1, 1, 255));
  // No wait is needed: the colour differs but the key is the same, so no new draw may start.
  p.drawSVG(fixed, FitFill, false, 0, 0, 10, 10, Radii{}, RGBA(2, 2, 2, 255));
  EXPECT_TRUE(f.e.svgs.drawing.empty());
  EXPECT_EQ(f.e.svgs.pictures.size(), 4u);
  // Far enough past the last use at frame 2 for pruning to drop every entry.
  f.e.frame = 40;
  f.e.prunePictures();
  EXPECT_TRUE(f.e.svgs.pictures.empty());
}

TEST(SVGTest, GoldenIconsAndPicture) {
  if (base::os::kWindows) GTEST_SKIP() << "anti-aliased edges differ from the Linux goldens by a few levels (the C library's math functions differ)";
  iconFixture f;
  node* root = f.box(nullptr, 0, 0, 64, 32);
  root->bg = RGBA(255, 255, 255, 255);
  node* icon = f.box(root, 4, 4, 24, 24);
  icon->kind = kindIcon;
  icon->svg = searchIcon();
  icon->ts.color = RGBA(37, 99, 235, 255);
  node* turned = f.box(root, 34, 4, 24, 24);
  turned->kind = kindIcon;
  turned->svg = searchIcon();
  // The second icon differs in angle and colour, so the golden covers the rotated drawing path as
  // well as the plain one.
  turned->rotate = 90;
  turned->ts.color = RGBA(220, 38, 38, 255);
  f.paint(root, 64, 32, 2);
  raster::Image img = raster::NewImage(f.e.scene.Width, f.e.scene.Height);
  raster::Render(img, f.e.scene);
  testing_golden::ExpectGolden(std::string(TEST_SOURCE_DIR) + "/testdata/icons.png", TEST_BINARY_DIR,
                               static_cast<int>(img.W), static_cast<int>(img.H), img.RGBA());
}

}  // namespace
}  // namespace kivo::ui
