#include "kivo/internal/svg/svg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "kivo/internal/svg/compile.h"
#include "kivo/internal/svg/svgtest.h"
#include "kivo/internal/svg/xml.h"
#include "testing/golden/golden.h"

namespace kivo::svg {
namespace {

using testing::canvas;
using testing::drawDoc;
using testing::parseDoc;
using testing::pixel;

const scene::Color kBlack{0, 0, 0, 255};

TEST(Doc, ParseErrors) {
  struct Case {
    std::string in;
    std::string err;
  };
  const Case cases[] = {
      {"", "svg: no svg element"},
      {"<html><body/></html>", "svg: no svg element"},
      {"<svg><g></svg", "svg: XML syntax error on line 1: unexpected EOF"},
  };
  for (const Case& c : cases) {
    auto d = Parse(c.in);
    ASSERT_FALSE(d.Ok()) << c.in;
    EXPECT_EQ(d.Err().Text(), c.err);
  }
  // Closing the root ends the reading: what follows is not looked at.
  EXPECT_TRUE(Parse("<svg/><unterminated").Ok());
}

// A document from outside (an image in a reply) may be built to take unbounded time or memory
// from a few kilobytes: rules times elements in the cascade, one long path times its `use`
// references, nested translucent groups times the drawing's size. Each has a budget; one
// step inside it reads, one step past it fails.
TEST(Doc, HostileDocumentsFailPastTheirBudgets) {
  auto repeat = [](std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) out += s;
    return out;
  };
  // Every element tests every universal rule and takes its declaration: 2 per pair.
  auto rules = [&](size_t elements) {
    return "<svg><style>" + repeat("*{fill:red}", kMaxRules) + "</style>" +
           repeat("<rect width='1' height='1'/>", elements - 2) + "</svg>";
  };
  const size_t cascadeElements = kCascadeBudget / (2 * kMaxRules);
  // A path of 2,000 points drawn through many references.
  const std::string path = "<path id='p' d='M0 0" + repeat(" L1 1", 1999) + "'/>";
  auto uses = [&](size_t n) {
    return "<svg><defs>" + path + "</defs>" + repeat("<use href='#p'/>", n) + "</svg>";
  };
  const size_t useCount = static_cast<size_t>(kGeometryBudget / 4000);
  // Groups at half opacity around two overlapping squares: each needs a layer of its own.
  auto groups = [&](int n) {
    return "<svg width='64' height='64'>" + repeat("<g opacity='0.5'>", static_cast<size_t>(n)) +
           "<rect width='40' height='40'/><rect x='20' y='20' width='40' height='40'/>" +
           repeat("</g>", static_cast<size_t>(n)) + "</svg>";
  };
  // A dashed line drawn through many references: its dashes count as geometry per use.
  auto dashed = [&](std::string_view attrs, size_t n) {
    return "<svg width='64' height='64'><defs><line id='l' x2='1000' stroke='#000' " + std::string(attrs) +
           "/></defs>" + repeat("<use href='#l'/>", n) + "</svg>";
  };
  struct Case {
    const char* name;
    std::string in;
    const char* err;  // "" reads
  };
  const Case cases[] = {
      {"cascade within", rules(cascadeElements), ""},
      {"cascade past", rules(cascadeElements + 1), "svg: style sheets too complex"},
      {"references within", uses(useCount - 1), ""},
      {"references past", uses(useCount + 1), "svg: too much geometry"},
      // About 500 dashes, as many geometry points as 2,000 path points, per use.
      {"dashes within", dashed("stroke-dasharray='1'", 900), ""},
      {"dashes past", dashed("stroke-dasharray='1'", 1200), "svg: too much geometry"},
      {"dashes not stroked", dashed("stroke='none' stroke-dasharray='1'", 1200), ""},
      {"tiny dashes, one line", dashed("stroke-dasharray='0.001'", 1), ""},
      {"tiny dashes, used 1,000 times", dashed("stroke-dasharray='0.001'", 1000), "svg: too much geometry"},
      {"tiny dashes, 400 lines",
       "<svg width='64' height='64'>" + repeat("<line x2='64' y2='64' stroke='#000' stroke-dasharray='0.001'/>", 400) +
           "</svg>",
       "svg: too much geometry"},
      {"layers within", groups(kMaxLayers), ""},
      {"layers past", groups(kMaxLayers + 1), "svg: too many nested layers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Parse(c.in);
    if (*c.err == 0) {
      ASSERT_TRUE(d.Ok()) << d.Err().Text();
      continue;
    }
    ASSERT_FALSE(d.Ok());
    EXPECT_EQ(d.Err().Text(), c.err);
  }
  // The deepest allowed nesting draws.
  auto d = Parse(groups(kMaxLayers));
  ASSERT_TRUE(d.Ok());
  std::vector<uint8_t> pix(64 * 64 * 4, 0);
  d->Draw(RGBA::Of(pix.data(), 64, 64), kBlack, false);
}

TEST(Doc, HiddenRoot) {
  Doc d = parseDoc("<svg display='none' width='24' height='12'><rect fill='currentColor' width='24' height='12'/></svg>");
  EXPECT_EQ(d.Size(), (std::pair<double, double>{24, 12}));
  EXPECT_FALSE(d.UsesCurrentColor());
  canvas c(24, 12);
  d.Draw(c.view(), kBlack, false);
  EXPECT_TRUE(c.clear());
}

TEST(Doc, EmptyTargetsAndDocs) {
  Doc d = parseDoc("<svg width='4' height='4'><rect width='4' height='4'/></svg>");
  canvas c(0, 4);
  d.Draw(c.view(), kBlack, false);  // nothing to do, nothing touched
  Doc empty;
  canvas e(4, 4);
  empty.Draw(e.view(), kBlack, false);
  empty.DrawRotated(e.view(), kBlack, 4, 4, 45);
  EXPECT_TRUE(e.clear());
  EXPECT_EQ(empty.Size(), (std::pair<double, double>{0, 0}));
}

TEST(Doc, Stretch) {
  // A 100 x 50 view box into 200 x 200: x scales by 2, y by 4 when stretched.
  const std::string doc = "<svg viewBox='0 0 100 50'><rect width='50' height='25' fill='red'/></svg>";
  canvas s = drawDoc(doc, 200, 200, kBlack, true);
  EXPECT_EQ(s.at(99, 99), (pixel{255, 0, 0, 255}));
  EXPECT_EQ(s.at(100, 99), (pixel{0, 0, 0, 0}));
  EXPECT_EQ(s.at(99, 100), (pixel{0, 0, 0, 0}));
  // Without stretching, xMidYMid meet: scale 2, centred vertically (offset 50).
  canvas m = drawDoc(doc, 200, 200, kBlack, false);
  EXPECT_EQ(m.at(99, 50), (pixel{255, 0, 0, 255}));
  EXPECT_EQ(m.at(99, 49), (pixel{0, 0, 0, 0}));
  EXPECT_EQ(m.at(99, 100), (pixel{0, 0, 0, 0}));
}

TEST(Doc, DrawRotated) {
  const std::string doc =
      "<svg viewBox='0 0 10 10'><path d='M1 1 H6 L9 9 H1 Z' fill='red' stroke='blue' stroke-opacity='0.5'/></svg>";
  Doc d = parseDoc(doc);
  canvas plain(30, 30), turned(30, 30);
  d.Draw(plain.view(), kBlack, false);
  d.DrawRotated(turned.view(), kBlack, 30, 30, 0);
  EXPECT_EQ(plain.pix, turned.pix);
  // A quarter turn clockwise moves the top-left corner to the top-right and the empty
  // top-right corner to the bottom-right.
  canvas q(30, 30);
  d.DrawRotated(q.view(), kBlack, 30, 30, 90);
  EXPECT_EQ(plain.at(25, 5)[3], 0);
  EXPECT_EQ(q.at(25, 5)[3], 255);
  EXPECT_EQ(q.at(25, 25)[3], 0);
  // Laid out smaller than the canvas and centred.
  canvas small(30, 30);
  d.DrawRotated(small.view(), kBlack, 10, 10, 0);
  EXPECT_EQ(small.at(12, 12), (pixel{255, 0, 0, 255}));
  EXPECT_EQ(small.at(5, 5)[3], 0);
}

TEST(Doc, DrawingComposites) {
  Doc d = parseDoc("<svg width='4' height='4'><rect width='4' height='4' fill='red' fill-opacity='0.5'/></svg>");
  canvas c(4, 4);
  d.Draw(c.view(), kBlack, false);
  EXPECT_EQ(c.at(1, 1), (pixel{128, 0, 0, 128}));
  d.Draw(c.view(), kBlack, false);
  EXPECT_EQ(c.at(1, 1), (pixel{192, 0, 0, 192}));
}

TEST(Doc, CurrentColor) {
  const std::string doc = "<svg width='4' height='4'><rect width='4' height='4' fill='currentColor'/></svg>";
  EXPECT_TRUE(parseDoc(doc).UsesCurrentColor());
  EXPECT_EQ(drawDoc(doc, 4, 4, {255, 0, 0, 255}).at(1, 1), (pixel{255, 0, 0, 255}));
  EXPECT_EQ(drawDoc(doc, 4, 4, {0, 0, 0, 255}).at(1, 1), (pixel{0, 0, 0, 255}));
  EXPECT_EQ(drawDoc(doc, 4, 4, {0, 0, 255, 128}).at(1, 1), (pixel{0, 0, 128, 128}));
}

TEST(Doc, TargetWithStrideAndOffset) {
  // The drawing lands at the target's own origin inside a larger buffer, rows Stride apart.
  std::vector<uint8_t> buf(10 * 10 * 4, 0);
  RGBA t{buf.data() + (2 * 10 + 3) * 4, 40, scene::IRect::Of(3, 2, 7, 6)};
  parseDoc("<svg width='4' height='4'><rect width='4' height='4' fill='#0f0'/></svg>").Draw(t, kBlack, false);
  int painted = 0;
  for (int y = 0; y < 10; y++) {
    for (int x = 0; x < 10; x++) {
      const bool inside = x >= 3 && x < 7 && y >= 2 && y < 6;
      EXPECT_EQ(buf[(y * 10 + x) * 4 + 3], inside ? 255 : 0) << x << "," << y;
      painted += inside;
    }
  }
  EXPECT_EQ(painted, 16);
}

TEST(Doc, ConcurrentDrawsAgree) {
  Doc d = parseDoc(
      "<svg viewBox='0 0 24 24'><g opacity='0.7'><circle cx='12' cy='12' r='9' fill='none' stroke='red' "
      "stroke-width='3' stroke-dasharray='4 2'/><rect x='6' y='6' width='12' height='12' fill='blue'/></g></svg>");
  canvas want(48, 48);
  d.Draw(want.view(), kBlack, false);
  std::vector<canvas> got(4, canvas(48, 48));
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; i++) {
    ts.emplace_back([&, i] {
      for (int k = 0; k < 20; k++) {
        std::fill(got[i].pix.begin(), got[i].pix.end(), 0);
        // Alternate sizes so that pooled renderers change size under way.
        canvas other(16 + k, 16);
        d.Draw(other.view(), kBlack, false);
        d.Draw(got[i].view(), kBlack, false);
      }
    });
  }
  for (auto& t : ts) t.join();
  for (const canvas& c : got) EXPECT_EQ(c.pix, want.pix);
}

// ---- golden pictures of composite icons ----

std::string goldenPath(const std::string& name) { return std::string(TEST_SOURCE_DIR) + "/testdata/" + name + ".png"; }

void expectGolden(const std::string& name, const canvas& c) {
  testing_golden::ExpectGolden(goldenPath(name), TEST_BINARY_DIR, static_cast<int>(c.w), static_cast<int>(c.h), c.pix);
}

// A settings-style icon: round joins and caps, dashes, an even-odd hole, drawn as a mask.
const char* kGear =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='currentColor' "
    "stroke-width='2' stroke-linecap='round' stroke-linejoin='round'>"
    "<circle cx='12' cy='12' r='3'/>"
    "<path d='M19.4 15a1.65 1.65 0 0 0 .33 1.82l.06.06a2 2 0 1 1-2.83 2.83l-.06-.06a1.65 1.65 0 0 0-1.82-.33 "
    "1.65 1.65 0 0 0-1 1.51V21a2 2 0 1 1-4 0v-.09A1.65 1.65 0 0 0 9 19.4a1.65 1.65 0 0 0-1.82.33l-.06.06a2 2 0 "
    "1 1-2.83-2.83l.06-.06A1.65 1.65 0 0 0 4.68 15a1.65 1.65 0 0 0-1.51-1H3a2 2 0 1 1 0-4h.09A1.65 1.65 0 0 0 "
    "4.6 9a1.65 1.65 0 0 0-.33-1.82l-.06-.06a2 2 0 1 1 2.83-2.83l.06.06A1.65 1.65 0 0 0 9 4.68a1.65 1.65 0 0 0 "
    "1-1.51V3a2 2 0 1 1 4 0v.09a1.65 1.65 0 0 0 1 1.51 1.65 1.65 0 0 0 1.82-.33l.06-.06a2 2 0 1 1 2.83 2.83l-.06.06"
    "A1.65 1.65 0 0 0 19.4 9a1.65 1.65 0 0 0 1.51 1H21a2 2 0 1 1 0 4h-.09a1.65 1.65 0 0 0-1.51 1z'/>"
    "<path d='M2 22 L22 22' stroke-dasharray='2 3' stroke-width='1.5'/>"
    "</svg>";

// A full-colour picture: gradients with spread and units, a clip path, a luminance mask,
// group opacity and a symbol placed through use.
const char* kPicture =
    "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='48' height='48' "
    "viewBox='0 0 48 48'>"
    "<style>.frame{stroke:#1b2a41;stroke-width:2} #sun{fill:url(#sun-g)}</style>"
    "<defs>"
    "<linearGradient id='sky' x2='0' y2='1'><stop offset='0' stop-color='#4aa3df'/>"
    "<stop offset='1' stop-color='#d6f0ff'/></linearGradient>"
    "<radialGradient id='sun-g' fx='0.35' fy='0.35'><stop offset='0' stop-color='#fff7c2'/>"
    "<stop offset='0.6' stop-color='#ffc83d'/><stop offset='1' stop-color='#f08a24'/></radialGradient>"
    "<linearGradient id='stripes' gradientUnits='userSpaceOnUse' x1='0' y1='0' x2='6' y2='6' spreadMethod='reflect'>"
    "<stop offset='0' stop-color='#2e7d32'/><stop offset='1' stop-color='#81c784'/></linearGradient>"
    "<clipPath id='round'><rect x='2' y='2' width='44' height='44' rx='8'/></clipPath>"
    "<mask id='fade'><rect width='48' height='48' fill='url(#fadeg)'/></mask>"
    "<linearGradient id='fadeg'><stop offset='0' stop-color='#fff'/><stop offset='1' stop-color='#000'/></linearGradient>"
    "<symbol id='bird' viewBox='0 0 10 4'><path d='M0 4 Q2.5 0 5 3 Q7.5 0 10 4' fill='none' stroke='#333' stroke-width='1'/></symbol>"
    "</defs>"
    "<g clip-path='url(#round)'>"
    "<rect width='48' height='48' fill='url(#sky)'/>"
    "<circle id='sun' cx='32' cy='16' r='8'/>"
    "<path d='M0 40 C12 28 24 44 48 32 V48 H0 Z' fill='url(#stripes)'/>"
    "<g opacity='0.6' mask='url(#fade)'><rect x='0' y='20' width='48' height='6' fill='#ffffff'/></g>"
    "<use xlink:href='#bird' x='8' y='10' width='10' height='4'/>"
    "</g>"
    "<rect class='frame' x='2' y='2' width='44' height='44' rx='8' fill='none'/>"
    "</svg>";

TEST(Golden, IconMask) {
  canvas c(24, 24);
  parseDoc(kGear).Draw(c.view(), kBlack, false);
  expectGolden("gear24", c);
  canvas big(48, 48);
  parseDoc(kGear).Draw(big.view(), kBlack, false);
  expectGolden("gear48", big);
}

TEST(Golden, RotatedIcon) {
  canvas c(34, 34);
  parseDoc(kGear).DrawRotated(c.view(), kBlack, 24, 24, 30);
  expectGolden("gear24_rotated30", c);
}

TEST(Golden, Picture) {
  canvas c(48, 48);
  parseDoc(kPicture).Draw(c.view(), kBlack, false);
  expectGolden("picture48", c);
}

}  // namespace
}  // namespace kivo::svg
