/*
 * Drives pose sampling and repaint-only updates by hand. The tests set the frame number and the
 * clock themselves, call samplePose as a commit would, and call repose for a frame in which only
 * poses move. The results are read from the pose matrix, the fade and the world transforms.
 */
#include "kivo/ui/pose.h"

#include <gtest/gtest.h>

#include "kivo/ui/uitest_test.h"

namespace kivo::ui {
namespace {

using std::chrono::milliseconds;
using testing::at;

TEST(PoseTest, Values) {
  EXPECT_EQ((Pose{}.vals()), (std::array<double, 5>{0, 0, 1, 0, 0}));
  Pose p{1, 2, 0, 30, 2};
  EXPECT_EQ(p.vals()[4], 1);
  p.Fade = -1;
  EXPECT_EQ(p.vals()[4], 0);
}

TEST(PoseTest, FirstShownAtOnceThenAnimated) {
  testing::fixture f;
  node* n = f.box(nullptr, 0, 0, 100, 100);
  n->poseSet = true;
  n->rareMut().pose = Pose{10, 0, 0, 0, 0};
  n->rareMut().poseAnim.Duration = milliseconds(100);
  f.e.c.now = at(0);
  f.e.samplePose(n);
  EXPECT_EQ(n->rare().poseM, scene::Translation(10, 0));
  EXPECT_FALSE(f.e.repainting);

  f.e.frame = 2;
  f.e.c.now = at(16);
  n->rareMut().pose.X = 20;
  f.e.samplePose(n);
  EXPECT_TRUE(f.e.repainting);
  EXPECT_EQ(n->rare().poseM.X, 10);  // the change starts now

  // A repaint-only frame moves the pose and the world transforms below it.
  node* child = f.box(n, 0, 0, 10, 10);
  // This is 50 ms into the 100 ms animation begun at 16, so X must lie strictly between 10 and 20.
  f.e.c.now = at(66);
  f.e.repose();
  EXPECT_TRUE(n->reposed);
  EXPECT_GT(n->rare().poseM.X, 10);
  EXPECT_LT(n->rare().poseM.X, 20);
  EXPECT_EQ(child->world, n->world);

  // Missing for a frame resets the record: shown at once again.
  f.e.frame = 4;
  f.e.c.now = at(100);
  n->rareMut().pose.X = 50;
  f.e.samplePose(n);
  EXPECT_EQ(n->rare().poseM.X, 50);
}

TEST(PoseTest, ReduceMotionKeepsFadesAndFadeAloneLeavesNoMatrix) {
  testing::fixture f;
  node* n = f.box(nullptr, 0, 0, 100, 100);
  n->poseSet = true;
  n->rareMut().poseAnim.Duration = milliseconds(100);
  f.e.c.now = at(0);
  f.e.samplePose(n);
  f.e.reduceMotion = true;
  f.e.frame = 2;
  f.e.c.now = at(16);
  n->rareMut().pose = Pose{30, 0, 2, 0, 1};
  f.e.samplePose(n);
  EXPECT_EQ(n->rare().poseM.X, 30);  // jumped
  EXPECT_EQ(n->rare().poseM.A, 2);
  EXPECT_EQ(n->rare().poseFade, 0);  // still fading
  EXPECT_TRUE(f.e.repainting);

  node* m = f.box(nullptr, 0, 0, 10, 10);
  m->rareMut().pose = Pose{0, 0, 0, 0, 0.5f};
  f.e.samplePose(m);
  // Scale 0 reads as 1, so a pose that only fades is the identity and its matrix stays unset.
  EXPECT_FALSE(m->rare().poseM.Set);
  EXPECT_EQ(m->rare().poseFade, 0.5f);
}

TEST(PoseTest, NestedPosesCombineOnRepaint) {
  testing::fixture f;
  node* parent = f.box(nullptr, 0, 0, 100, 100);
  node* child = f.box(parent, 0, 0, 10, 10);
  for (node* n : {parent, child}) {
    n->poseSet = true;
    n->rareMut().poseAnim.Duration = milliseconds(100);
  }
  f.e.c.now = at(0);
  f.e.samplePose(parent);
  f.e.samplePose(child);
  f.e.frame = 2;
  // Both nodes are still listed from the first sampling. Listed twice, a node would be visited
  // again by repose after its pose had landed, which would clear reposed and leave its world as it
  // was.
  f.e.posed.clear();
  parent->rareMut().pose.X = 100;
  child->rareMut().pose.Y = 100;
  f.e.samplePose(parent);
  f.e.samplePose(child);
  f.e.c.now = at(100);  // both land
  f.e.repose();
  EXPECT_TRUE(child->insideReposed());
  EXPECT_EQ(child->world.Point(0, 0), (scene::Vec2{100, 100}));
}

}  // namespace
}  // namespace kivo::ui
