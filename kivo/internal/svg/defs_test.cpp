// Gradients, clip paths and masks as the compiler records them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "kivo/internal/svg/compile.h"
#include "kivo/internal/svg/svgtest.h"

namespace kivo::svg {
namespace {

using testing::compileDoc;

// The gradient painted by the fill of the document's first drawn shape (a 300 x 200
// viewport), or nullptr.
std::shared_ptr<const gradient> fillGradient(const std::string& defs, const char* ref = "g") {
  // The defs element adds no node, so the rect is the root's first kid. Nullptr means that the
  // paint did not become a gradient. The shared pointer returned keeps the gradient alive after
  // the document is gone.
  compiled d = compileDoc("<svg width='300' height='200'><defs>" + defs + "</defs><rect fill='url(#" + ref +
                          ")' width='10' height='10'/></svg>");
  if (!d.root || d.root->kids.empty()) return nullptr;
  const paint& p = d.root->kids[0].shape->fill;
  return p.kind == 3 ? p.grad : nullptr;
}

TEST(Gradient, Defaults) {
  // The stop is needed even to look at defaults, since a gradient without stops compiles to no
  // paint. The default axis runs from (0, 0) to (1, 0) of the bounding box.
  auto g = fillGradient("<linearGradient id='g'><stop/></linearGradient>");
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->radial);
  EXPECT_TRUE(g->bbox);
  EXPECT_EQ(g->spread, 0);
  EXPECT_EQ(g->x1, 0);
  EXPECT_EQ(g->x2, 1);
  EXPECT_EQ(g->y1, 0);
  EXPECT_EQ(g->y2, 0);

  g = fillGradient("<radialGradient id='g'><stop/></radialGradient>");
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->radial);
  EXPECT_EQ(g->cx, 0.5);
  EXPECT_EQ(g->cy, 0.5);
  EXPECT_EQ(g->r, 0.5);
  EXPECT_EQ(g->fx, 0.5);
  EXPECT_EQ(g->fr, 0);
}

TEST(Gradient, Attributes) {
  // The units value is trimmed before it is compared. In user space percentages resolve against
  // the 300 x 200 viewport: x2 is 150 and y1 is 20.
  auto g = fillGradient(
      "<linearGradient id='g' gradientUnits=' userSpaceOnUse ' x2='50%' y1='10%' spreadMethod='reflect' "
      "gradientTransform='translate(1 2)'><stop/></linearGradient>");
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->bbox);
  EXPECT_EQ(g->x2, 150);
  EXPECT_EQ(g->y1, 20);
  EXPECT_EQ(g->spread, 1);
  EXPECT_EQ(g->m, translation(1, 2));
  // Spread is 0 by default, 1 for reflect and 2 for repeat. A coordinate that does not parse takes
  // its default and leaves the other attributes alone.
  EXPECT_EQ(fillGradient("<linearGradient id='g' spreadMethod='repeat' x1='bogus'><stop/></linearGradient>")->spread, 2);
  EXPECT_EQ(fillGradient("<linearGradient id='g' x1='bogus'><stop/></linearGradient>")->x1, 0);
  // The keyword is case-sensitive, so this spelling leaves the bounding box default in place.
  EXPECT_TRUE(fillGradient("<linearGradient id='g' gradientUnits='userspaceonuse'><stop/></linearGradient>")->bbox);
}

TEST(Gradient, HrefChains) {
  // x2 from the first, stops from the referenced one.
  auto g = fillGradient(
      "<linearGradient id='g' x2='0.5' href='#h'/>"
      "<linearGradient id='h' x2='0.25' spreadMethod='repeat'><stop stop-color='red'/><stop offset='1'/></linearGradient>");
  ASSERT_TRUE(g);
  // The nearer element wins where both set x2; spread and stops are absent on it and come from the
  // referenced one.
  EXPECT_EQ(g->x2, 0.5);
  EXPECT_EQ(g->spread, 2);
  EXPECT_EQ(g->stops.size(), 2u);

  // A radial gradient takes a linear one's stops, units, transform and spread, not x1..y2.
  g = fillGradient(
      "<radialGradient id='g' href='#h'/>"
      "<linearGradient id='h' x1='7' cx='0.1' gradientUnits='userSpaceOnUse' spreadMethod='reflect' "
      "gradientTransform='scale(2)'><stop/></linearGradient>");
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->radial);
  EXPECT_FALSE(g->bbox);
  EXPECT_EQ(g->spread, 1);
  EXPECT_EQ(g->m, (matrix{2, 0, 0, 2, 0, 0}));
  // The cx on the linear gradient is not taken over. The default of 50% applies instead, in the
  // units that were inherited: 150 of 300, and 100 of 200 for cy.
  EXPECT_EQ(g->cx, 150);
  EXPECT_EQ(g->cy, 100);
  // Half the normalised diagonal: 0.5 * sqrt(65000), about 127.48.
  EXPECT_NEAR(g->r, 0.5 * std::sqrt((300.0 * 300 + 200.0 * 200) / 2), 1e-9);
  EXPECT_EQ(g->stops.size(), 1u);

  // A loop ends the chain; the first element with stops gives them.
  g = fillGradient(
      "<linearGradient id='g' href='#h'/><linearGradient id='h' href='#g'><stop/><stop/></linearGradient>");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->stops.size(), 2u);

  // Only the first 32 elements of a chain are consulted.
  auto chain = [](int n) {
    std::string s;
    for (int i = 0; i < n - 1; i++) s += "<linearGradient id='g" + std::to_string(i) + "' href='#g" + std::to_string(i + 1) + "'/>";
    return s + "<linearGradient id='g" + std::to_string(n - 1) + "'><stop/></linearGradient>";
  };
  EXPECT_TRUE(fillGradient(chain(32), "g0"));
  EXPECT_FALSE(fillGradient(chain(33), "g0"));
  EXPECT_FALSE(fillGradient(chain(40), "g0"));
}

TEST(Gradient, Stops) {
  // Offsets may not fall: 0.2 and the missing one, which counts as 0, are both raised to the 0.5
  // before them. 150% is capped at 1. The rect among the stops is ignored, which leaves four.
  auto g = fillGradient(
      "<linearGradient id='g' color='red'>"
      "<stop offset='0.5' stop-color='blue' stop-opacity='0.25'/><stop offset='0.2'/><stop/>"
      "<stop offset='150%' stop-color='currentColor'/><rect/></linearGradient>");
  ASSERT_TRUE(g);
  ASSERT_EQ(g->stops.size(), 4u);
  EXPECT_EQ(g->stops[0].offset, 0.5);
  EXPECT_EQ(g->stops[0].color, (rgba{0, 0, 1, 1}));
  EXPECT_EQ(g->stops[0].opacity, 0.25);
  EXPECT_EQ(g->stops[1].offset, 0.5);
  EXPECT_EQ(g->stops[1].color, (rgba{0, 0, 0, 1}));
  EXPECT_EQ(g->stops[2].offset, 0.5);
  EXPECT_EQ(g->stops[3].offset, 1);
  EXPECT_EQ(g->stops[3].color, (rgba{1, 0, 0, 1}));  // the colour where the gradient is defined
  EXPECT_FALSE(g->stops[3].current);

  // Here no color applies where the gradient is defined, so the stop stays open. The blue of the
  // rect that uses the gradient is not taken, and the document is marked as depending on the
  // current colour.
  compiled d = compileDoc(
      "<svg><linearGradient id='g'><stop stop-color='currentColor'/></linearGradient>"
      "<rect color='blue' fill='url(#g)' width='1' height='1'/></svg>");
  EXPECT_TRUE(d.root->kids[0].shape->fill.grad->stops[0].current);
  EXPECT_TRUE(d.current);

  // No stops: the paint is none, whatever the fallback.
  compiled none = compileDoc("<svg><linearGradient id='g'/><rect fill='url(#g) red' width='1' height='1'/></svg>");
  EXPECT_EQ(none.root->kids[0].shape->fill.kind, paintNone);
}

TEST(Gradient, FocalPoint) {
  // The focal point lies 50 from the centre of a circle of radius 10. It is pulled in to 0.999 of
  // the radius along the same direction, to about (5.994, 7.992), so the ratio of 3 to 4 stays.
  auto g = fillGradient(
      "<radialGradient id='g' gradientUnits='userSpaceOnUse' cx='0' cy='0' r='10' fx='30' fy='40'><stop/></radialGradient>");
  ASSERT_TRUE(g);
  EXPECT_NEAR(std::hypot(g->fx, g->fy), 9.99, 1e-9);
  EXPECT_NEAR(g->fx / g->fy, 0.75, 1e-9);
  // An fx that is present but invalid takes the default 0.5. An absent one, as in the next case,
  // follows cx.
  g = fillGradient("<radialGradient id='g' cx='0.2' fx='x'><stop/></radialGradient>");
  EXPECT_EQ(g->fx, 0.5);
  g = fillGradient("<radialGradient id='g' cx='0.2' fy='0.5'><stop/></radialGradient>");
  EXPECT_EQ(g->fx, 0.2);
}

TEST(Gradient, CompiledOnce) {
  std::string doc = "<svg><linearGradient id='g'><stop/></linearGradient>";
  for (int i = 0; i < 100; i++) doc += "<rect fill='url(#g)' stroke='url(#g)' width='1' height='1'/>";
  compiled d = compileDoc(doc + "</svg>");
  ASSERT_EQ(d.root->kids.size(), 100u);
  for (const node& n : d.root->kids) {
    // Compares addresses, not contents: all 200 paints must share one gradient object.
    EXPECT_EQ(n.shape->fill.grad.get(), d.root->kids[0].shape->fill.grad.get());
    EXPECT_EQ(n.shape->stroke.grad.get(), d.root->kids[0].shape->fill.grad.get());
  }
}

// The clip of the document's group "t".
std::shared_ptr<const clipDef> clipOf(const std::string& defs, const char* ref = "c") {
  // The group is the root's first kid, as the defs add none. The result is nullptr when the
  // reference does not lead to a clipPath.
  compiled d = compileDoc("<svg><defs>" + defs + "</defs><g clip-path='url(#" + ref +
                          ")'><rect width='10' height='10'/></g></svg>");
  return d.root->kids[0].clip;
}

TEST(ClipPath, Children) {
  auto c = clipOf("<clipPath id='c' clipPathUnits='objectBoundingBox' transform='scale(2)' clip-rule='evenodd'>"
                  "<g><rect width='1' height='1'/></g><rect width='1' height='1'/><circle r='1' display='none'/>"
                  "<rect width='1' height='1' visibility='hidden'/></clipPath>");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->bbox);
  EXPECT_EQ(c->m, (matrix{2, 0, 0, 2, 0, 0}));
  // One kid is left of four: a group is not allowed directly in a clip path, and the undisplayed
  // circle and the hidden rect are dropped. The survivor inherits the clip-rule and carries no
  // fill, as its outline is what counts.
  ASSERT_EQ(c->kids.size(), 1u);
  EXPECT_TRUE(c->kids[0].shape->evenOdd);
  EXPECT_EQ(c->kids[0].shape->fill.kind, paintNone);

  c = clipOf("<rect id='r' width='1' height='1'/><g id='grp'><rect/></g><use id='u' href='#r'/>"
             "<clipPath id='c'><use href='#r' x='3' y='4'/><use href='#grp'/><use href='#u'/></clipPath>");
  ASSERT_TRUE(c);
  // A use may target a shape, but not a group or another use, so the first of the three is kept.
  // It stays a node of its own, with x and y in its matrix and the rect as its kid.
  ASSERT_EQ(c->kids.size(), 1u);
  EXPECT_EQ(apply(c->kids[0].m, {0, 0}), (point{3, 4}));
  ASSERT_EQ(c->kids[0].kids.size(), 1u);

  c = clipOf("<clipPath id='c'><g><rect width='1' height='1'/></g></clipPath>");
  ASSERT_TRUE(c);
  // A clip path left without kids is still recorded, which sets it apart from a reference that
  // finds none.
  EXPECT_TRUE(c->kids.empty());
  EXPECT_FALSE(clipOf("<rect id='c'/>"));
  EXPECT_FALSE(clipOf("", "missing"));
}

// A clip path that names itself just loses that reference. In the loop of two, c keeps d as its
// clip, and the way back from d to c is cut.
TEST(ClipPath, OwnClip) {
  auto c = clipOf("<clipPath id='c' clip-path='url(#c)'><rect width='1' height='1'/></clipPath>");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->clip);
  c = clipOf("<clipPath id='c' clip-path='url(#d)'><rect width='1' height='1'/></clipPath>"
             "<clipPath id='d' clip-path='url(#c)'><rect width='2' height='2'/></clipPath>");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->clip);
  EXPECT_FALSE(c->clip->clip);
}

TEST(Mask, Definitions) {
  compiled d = compileDoc(
      "<svg width='300' height='200'><mask id='a'><rect width='1' height='1'/></mask>"
      "<mask id='b' mask-type='alpha' maskUnits='userSpaceOnUse' maskContentUnits='objectBoundingBox' x='10%'/>"
      "<rect mask='url(#a)' width='1' height='1'/><rect mask='url(#b)' width='1' height='1'/></svg>");
  // The mask elements add no nodes, so the kids are the two rects. Mask a shows the defaults: a
  // region in bounding box units, from -10% and 120% wide, with content in user space.
  const auto& a = d.root->kids[0].mask;
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->units);
  EXPECT_FALSE(a->content);
  EXPECT_FALSE(a->alpha);
  EXPECT_DOUBLE_EQ(a->region.x, -0.1);
  EXPECT_DOUBLE_EQ(a->region.w, 1.2);
  EXPECT_EQ(a->kids.size(), 1u);
  EXPECT_TRUE(d.root->kids[0].flat);
  const auto& b = d.root->kids[1].mask;
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->units);
  EXPECT_TRUE(b->content);
  EXPECT_TRUE(b->alpha);
  // In user space the region resolves against the viewport: x is 10% of 300. The missing y and
  // height default to -10% and 120% of 200, giving -20 and 240.
  EXPECT_DOUBLE_EQ(b->region.x, 30);
  EXPECT_DOUBLE_EQ(b->region.y, -20);
  EXPECT_DOUBLE_EQ(b->region.h, 240);
}

}  // namespace
}  // namespace kivo::svg
