#include <gtest/gtest.h>

#include <vector>

#include "base/sha256.h"
#include "kivo/internal/gpu/builder.h"
#include "kivo/internal/gpu/gputest.h"

namespace kivo::gpu {
namespace {

using namespace testing;
using scene::Affine;

const Affine kTurn = scene::Translation(50, 50).Mul(scene::Rotation(20)).Mul(scene::Translation(-50, -50));

Op turned(Op op) {
  op.Transform = kTurn;
  return op;
}

// The requests the lookup saw for pictures other than the given image ops' own: the masks.
std::vector<Textures::Request> maskRequests(const Textures& t, const scene::Image* except = nullptr) {
  std::vector<Textures::Request> out;
  for (const auto& r : t.requests)
    if (r.image != except) out.push_back(r);
  return out;
}

TEST(Prepare, ClipMaskIsFetchedOncePerEntryAndReusedAcrossFrames) {
  scene::Scene s = sceneOf(100, 100);
  s.Ops.push_back(clipOp({10, 10, 80, 80}, {12, 12, 12, 12}));
  for (int k = 0; k < 10; k++) s.Ops.push_back(turned(fillOp({20.0f + k, 20, 30, 30}, {255, 0, 0, 128})));
  s.Ops.push_back(popOp());
  Builder b;
  Textures t;
  b.Build(s, t.fn());
  ASSERT_EQ(b.Instances.size(), 10u);
  ASSERT_EQ(t.requests.size(), 1u);  // ten instances, one rasterisation and one fetch
  const Textures::Request first = t.requests[0];
  EXPECT_EQ(first.image->W, 80);
  EXPECT_EQ(b.Batches.size(), 1u);
  EXPECT_EQ(b.Batches[0].ClipMask, 1000 + first.image->ID());
  for (const Instance& in : b.Instances) {
    EXPECT_EQ(in.Transform1[3], ClipMasked);
    EXPECT_EQ(in.Clip, (Vec4{10, 10, 80, 80}));
    EXPECT_EQ(in.ClipRadii, (Vec4{}));
  }

  // The same clip next frame: the cached picture, not redrawn.
  t.requests.clear();
  b.Build(s, t.fn());
  ASSERT_EQ(t.requests.size(), 1u);
  EXPECT_EQ(t.requests[0].image, first.image);
  EXPECT_EQ(t.requests[0].version, first.version);

  // A moved clip redraws into the same picture.
  s.Ops[0].Rect.X += 1;
  t.requests.clear();
  b.Build(s, t.fn());
  ASSERT_EQ(t.requests.size(), 1u);
  EXPECT_EQ(t.requests[0].image, first.image);
  EXPECT_GT(t.requests[0].version, first.version);
  EXPECT_EQ(builderPeer::masks(b).size(), 1u);
}

// A rotated image in a square clip turned the same way is clipped exactly in its own space;
// only an enclosing masked clip needs a mask.
TEST(Prepare, SquareClipUnderTheInstancesOwnMapUsesTheEnclosingMask) {
  auto img = picture(16, 16);
  const Op inner = clipOp({30, 30, 40, 40}, {}, kTurn);
  const Op image = turned(imageOp({25, 25, 50, 50}, img));
  for (bool outer : {true, false}) {
    SCOPED_TRACE(outer ? "inside a rounded clip" : "alone");
    scene::Scene s = sceneOf(100, 100);
    if (outer) s.Ops.push_back(clipOp({5, 5, 90, 90}, {10, 10, 10, 10}));
    s.Ops.insert(s.Ops.end(), {inner, image, popOp()});
    if (outer) s.Ops.push_back(popOp());
    Builder b;
    Textures t;
    b.Build(s, t.fn());
    ASSERT_EQ(b.Instances.size(), 1u);
    const Instance& in = b.Instances[0];
    const auto masks = maskRequests(t, img.get());
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(b.Batches[0].ClipMask, 1000 + masks[0].image->ID());
    const Scissor innerScissor = b.Batches[0].Scissor;
    if (outer) {
      EXPECT_EQ(in.Transform1[3], ClipLocalMask);
      EXPECT_EQ(in.Clip, (Vec4{30, 30, 40, 40}));
      EXPECT_EQ(in.ClipRadii, (Vec4{5, 5, 90, 90}));
      EXPECT_EQ(masks[0].image->W, 90);  // the outer clip's mask
    } else {
      EXPECT_EQ(in.Transform1[3], ClipMasked);
      EXPECT_EQ(in.Clip, (Vec4{static_cast<float>(innerScissor.Left), static_cast<float>(innerScissor.Top),
                               static_cast<float>(innerScissor.Right - innerScissor.Left),
                               static_cast<float>(innerScissor.Bottom - innerScissor.Top)}));
      EXPECT_EQ(masks[0].image->W, innerScissor.Right - innerScissor.Left);
    }
  }
}

TEST(Prepare, UnavailableMaskDropsTheInstance) {
  scene::Scene s = sceneOf(100, 100, {clipOp({10, 10, 80, 80}, {12, 12, 12, 12}),
                                      turned(fillOp({20, 20, 30, 30}, {255, 0, 0, 128})), popOp(),
                                      fillOp({0, 0, 5, 5}, {255, 0, 0, 128})});
  Builder b;
  Textures t;
  b.Build(s, t.fn());
  ASSERT_EQ(t.requests.size(), 1u);
  t.unavailable.push_back(t.requests[0].image);
  b.Build(s, t.fn());
  ASSERT_EQ(b.Instances.size(), 1u);  // the rest of the frame is built
  EXPECT_EQ(b.Instances[0].Rect, (Vec4{0, 0, 5, 5}));
}

// Masks of frames gone by are kept, most recently used first, within the byte budget.
TEST(Prepare, DropsIdleMasksOldestFirst) {
  auto masked = [](float x) {
    return std::vector<Op>{clipOp({x, 0, 20, 10}, {3, 3, 3, 3}), turned(fillOp({x, 0, 10, 10}, {1, 2, 3, 255})),
                           popOp()};
  };
  auto frame = [&](std::initializer_list<float> xs) {
    scene::Scene s = sceneOf(200, 100);
    for (float x : xs) {
      auto ops = masked(x);
      s.Ops.insert(s.Ops.end(), ops.begin(), ops.end());
    }
    return s;
  };
  const int64_t bytes = 20 * 10 * 4;  // one mask
  struct Case {
    const char* name;
    int64_t budget;
    std::vector<float> kept;  // by the clip's x
  };
  const Case cases[] = {
      {"all fit", 2 * bytes, {0, 50, 100}},
      {"the oldest goes", 2 * bytes - 1, {0, 50}},
      {"only this frame's stay", bytes - 1, {0}},
      {"this frame's stay whatever the budget", 0, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    Textures t;
    // Masks at x 0, 50, 100; then 50 is last used a frame later than 100.
    b.Build(frame({0, 50, 100}), t.fn());
    b.Build(frame({0, 50}), t.fn());
    b.Build(frame({0}), t.fn());
    ASSERT_EQ(builderPeer::masks(b).size(), 3u);
    builderPeer::dropIdleMasks(b, c.budget);
    std::vector<float> kept;
    for (const clipMaskSlot& m : builderPeer::masks(b)) kept.push_back(static_cast<float>(m.area.Min.X));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(Prepare, ReusesTheLastFramesPictureOfTheSameOrdinal) {
  // Two masked clips that both change every frame keep two pictures, each redrawn in place.
  auto frame = [](float shift) {
    return sceneOf(200, 100, {clipOp({shift, 0, 20, 10}, {3, 3, 3, 3}), turned(fillOp({0, 0, 10, 10}, {1, 2, 3, 255})),
                              popOp(), clipOp({100 + shift, 0, 30, 10}, {3, 3, 3, 3}),
                              turned(fillOp({100, 0, 10, 10}, {1, 2, 3, 255})), popOp()});
  };
  Builder b;
  Textures t;
  std::vector<const scene::Image*> pictures;
  for (int f = 0; f < 5; f++) {
    t.requests.clear();
    b.Build(frame(static_cast<float>(f)), t.fn());
    ASSERT_EQ(t.requests.size(), 2u);
    if (f == 0) {
      pictures = {t.requests[0].image, t.requests[1].image};
      EXPECT_NE(pictures[0], pictures[1]);
    }
    EXPECT_EQ(t.requests[0].image, pictures[0]);
    EXPECT_EQ(t.requests[1].image, pictures[1]);
  }
  EXPECT_EQ(builderPeer::masks(b).size(), 2u);
}

TEST(Summary, CountsOfTheLastBuild) {
  scene::Scene s = sceneOf(400, 300);
  const Op panel = fillOp({50, 50, 300, 200}, {9, 9, 9, 255});
  Op shadow;
  shadow.Kind = Kind::Shadow;
  shadow.Rect = {10, 10, 20, 20};
  s.Ops = {fillOp({60, 60, 10, 10}, {1, 1, 1, 255}), panel, shadow};
  Builder b;
  b.Opaque = b.Classes = true;
  Textures t;
  b.Build(s, t.fn());
  // The small box is culled; the panel is an opaque core and four ring bands, all plain;
  // the shadow is a batch of its own class.
  EXPECT_EQ(b.Summary(),
            "6 instances in 6 batches (1 opaque; by class general 0, plain 5, fill 0, shadow 1, glyph 0, subpixel 0, "
            "image 0), 1 ops culled, 1 opaque cores");
  b.Release();
  EXPECT_FALSE(b.Opaque);
  EXPECT_FALSE(b.Classes);
  scene::Scene empty = sceneOf(400, 300);
  b.Build(empty, t.fn());
  EXPECT_EQ(b.Summary(),
            "0 instances in 0 batches (0 opaque; by class general 0, plain 0, fill 0, shadow 0, glyph 0, subpixel 0, "
            "image 0), 0 ops culled, 0 opaque cores");
}

TEST(Summary, ReleaseDropsCachedMasks) {
  scene::Scene s = sceneOf(100, 100, {clipOp({10, 10, 80, 80}, {12, 12, 12, 12}),
                                      turned(fillOp({20, 20, 30, 30}, {255, 0, 0, 128})), popOp()});
  Builder b;
  Textures t;
  b.Build(s, t.fn());
  EXPECT_EQ(builderPeer::masks(b).size(), 1u);
  b.Release();
  EXPECT_TRUE(builderPeer::masks(b).empty());
  EXPECT_TRUE(b.Instances.empty());
}

TEST(SourceSum, LineEndsAndDigest) {
  EXPECT_EQ(SourceSum(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(SourceSum("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(SourceSum("float4 ps() {\r\n  return 0;\r\n}\r\n"), SourceSum("float4 ps() {\n  return 0;\n}\n"));
  EXPECT_EQ(SourceSum("a\r\r\nb"), base::SHA256Hex("a\r\nb"));  // only the CR before LF goes
  EXPECT_NE(SourceSum("a\rb"), SourceSum("a\nb"));
  EXPECT_NE(SourceSum("a\rb"), SourceSum("ab"));
}

}  // namespace
}  // namespace kivo::gpu
