/*
 * Checks the order of composition, the finite-value stop, flattening and back faces, then moves on
 * to nodes: pivots, hit testing and painting. Expected points are worked out by hand and compared
 * exactly. The node tests build small trees through the fixture and set world maps and clip fields
 * directly, so a single rule can be tested at a time.
 */
#include "kivo/ui/transform.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kivo/ui/uitest_test.h"

namespace kivo::ui {
namespace {

scene::Vec2 apply(const Transform& t, float x, float y) { return t.flat().Point(x, y); }

// A 180° turn about the y axis.
mat4 flipY() {
  mat4 m = mat4::identity();
  m.m[0] = -1;
  m.m[10] = -1;
  return m;
}

// Whole turns must come out unset just like zero, or the shortcuts for the identity would miss
// them.
TEST(TransformTest, IdentitiesAreUnset) {
  for (const Transform& t : {Translation(0, 0), Scaling(1, 1), Rotation(0), Rotation(360), Rotation(-360)})
    EXPECT_FALSE(t.set());
  // A positive quarter turn takes +x to +y.
  EXPECT_EQ(apply(Rotation(90), 1, 0), (scene::Vec2{0, 1}));
  // The first transform acts first: (1 + 10) * 2 = 22, while the reverse order below gives 1 * 2 +
  // 10 = 12.
  EXPECT_EQ(apply(Translation(10, 0).Then(Scaling(2, 2)), 1, 1), (scene::Vec2{22, 2}));
  EXPECT_EQ(apply(Scaling(2, 2).Then(Translation(10, 0)), 1, 1), (scene::Vec2{12, 2}));
  // A 3-D matrix composes in the same order.
  Transform t = Translation(10, 0).Then(transform3D(mat4::identity()));
  EXPECT_EQ(apply(t, 1, 1), (scene::Vec2{11, 1}));
}

TEST(TransformDeathTest, NonFiniteValuesStop) {
  EXPECT_DEATH(Translation(std::numeric_limits<float>::quiet_NaN(), 0), "ui: transform values must be finite");
  EXPECT_DEATH(Rotation(std::numeric_limits<float>::infinity()), "ui: transform values must be finite");
  // Both factors are finite, but 1e30 * 1e30 exceeds the float range, so it is the check on the
  // product that stops the program.
  EXPECT_DEATH(Scaling(1e30f, 1).Then(Scaling(1e30f, 1)), "ui: transform values must be finite");
}

TEST(TransformTest, FlatAndFacesAway) {
  Transform flip = transform3D(flipY());
  EXPECT_TRUE(flip.facesAway());
  EXPECT_EQ(apply(flip, 3, 4), (scene::Vec2{-3, 4}));
  // A half turn within the plane has no matrix and still shows the front.
  EXPECT_FALSE(Rotation(180).facesAway());
  mat4 zero = mat4::identity();
  zero.m[15] = 0;
  scene::Affine collapsed = transform3D(zero).flat();
  // The collapsed map has to be set, or it would act as the identity instead of a point.
  EXPECT_TRUE(collapsed.Set);
  EXPECT_EQ(collapsed.A, 0);
}

TEST(TransformTest, TransformAtPivotsAboutOrigin) {
  testing::fixture f;
  node* n = f.box(nullptr, 0, 0, 100, 50);
  n->Rotate(90);
  scene::Affine m = n->transformAt(0, 0);
  // The default pivot is the box centre, which the turn leaves in place.
  EXPECT_EQ(m.Point(50, 25), (scene::Vec2{50, 25}));
  n->originSet = true;  // top-left origin
  EXPECT_EQ(n->transformAt(0, 0).Point(10, 0), (scene::Vec2{0, 10}));
  node* icon = f.box(nullptr, 0, 0, 10, 10);
  icon->kind = kindIcon;
  icon->Rotate(45);  // an icon turns its glyph, not its box
  EXPECT_FALSE(icon->transform.set());
  EXPECT_EQ(icon->rotate, 45);
}

TEST(TransformTest, HitTesting) {
  testing::fixture f;
  f.e.windowW = 200;
  f.e.windowH = 100;
  node* root = f.box(nullptr, 0, 0, 200, 100);
  node* clipper = f.box(root, 0, 0, 100, 100);
  clipper->st->clips = true;
  clipper->st->clipRect = Rect{0, 0, 100, 100};
  clipper->st->clipRadii = {10, 10, 10, 10};
  node* a = f.box(clipper, 0, 0, 50, 50);
  Rect box{0, 0, 50, 50};
  EXPECT_TRUE(f.e.contains(a->st, box, 0, 25));  // left edge in
  EXPECT_TRUE(f.e.contains(a->st, box, 25, 0));  // top edge in
  EXPECT_FALSE(f.e.contains(a->st, box, 50, 10));
  EXPECT_FALSE(f.e.contains(a->st, box, 10, 50));
  // The point lies in the square corner but outside the arc: its distance from the arc centre (10,
  // 10) is about 12.7, more than the radius 10.
  EXPECT_FALSE(f.e.contains(a->st, box, 1, 1));
  // Hanging outside the window does not hit.
  node* out = f.box(root, 190, 0, 50, 50);
  // x = 205 is inside the element's box, which runs to 240, but past the window's right edge at
  // 200.
  EXPECT_FALSE(f.e.contains(out->st, Rect{190, 0, 50, 50}, 205, 10));
  EXPECT_TRUE(f.e.contains(out->st, Rect{190, 0, 50, 50}, 195, 10));
  // Through a world transform: moved right by 100.
  a->st->world = scene::Translation(100, 0);
  // The clip is turned off because the moved element now lies beyond the clipper's 100 wide
  // rectangle, which would reject the hit.
  clipper->st->clips = false;
  EXPECT_TRUE(f.e.contains(a->st, box, 110, 10));
  EXPECT_FALSE(f.e.contains(a->st, box, 10, 10));
  auto [lx, ly] = a->st->local(110, 10);
  EXPECT_EQ(lx, 10);
  EXPECT_EQ(ly, 10);
  a->st->world = scene::Scaling(0, 0);  // no inverse: never hit, points map to 0
  // Set is forced so that the zero scale counts as a real map.
  a->st->world.Set = true;
  EXPECT_FALSE(f.e.contains(a->st, box, 0, 0));
  EXPECT_EQ(a->st->local(5, 5), std::make_pair(0.0f, 0.0f));
}

TEST(TransformTest, BackfaceHidesFromPaint) {
  testing::fixture f;
  node* root = f.box(nullptr, 0, 0, 100, 100);
  node* a = f.box(root, 0, 0, 50, 50);
  a->bg = RGBA(255, 0, 0, 255);
  a->transform = transform3D(flipY());
  // Assigning a transform does not refresh world, so it is computed here. The flip pivots about
  // the box centre and the square keeps its place.
  a->world = a->transformAt(0, 0);
  EXPECT_EQ(f.paint(root, 100, 100).Ops.size(), 1u);  // painted mirrored
  EXPECT_TRUE(f.e.scene.Ops[0].Transform.Set);
  a->backface = true;
  EXPECT_TRUE(f.paint(root, 100, 100).Ops.empty());
}

}  // namespace
}  // namespace kivo::ui
