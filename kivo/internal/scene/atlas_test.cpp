#include "kivo/internal/scene/atlas.h"

#include <gtest/gtest.h>

namespace kivo::scene {
namespace {

IPoint at(AtlasPlace p) {
  EXPECT_TRUE(p.OK);
  return {p.X, p.Y};
}

TEST(Atlas, ShelfPlacement) {
  Atlas a(256, 1);
  EXPECT_EQ(at(a.Alloc(10, 10)), (IPoint{0, 0}));  // opens a 12-row shelf (step 4)
  EXPECT_EQ(at(a.Alloc(10, 10)), (IPoint{11, 0}));  // same shelf, after the gutter
  EXPECT_EQ(at(a.Alloc(10, 14)), (IPoint{0, 12}));  // needs 15 rows: a 16-row shelf
  EXPECT_EQ(a.Bottom(), 28);
  // h 3 may use shelves up to 3 + 1 + 3 = 7 rows: the 12- and 16-row shelves are too tall.
  EXPECT_EQ(at(a.Alloc(10, 3)), (IPoint{0, 28}));
  EXPECT_EQ(a.Shelves().back().h, 4);
  // The smallest qualifying shelf wins: a 10-row entry fits the 12-row shelf, not the 16.
  EXPECT_EQ(at(a.Alloc(5, 10)), (IPoint{22, 0}));

  Atlas t(256, 1);
  EXPECT_EQ(at(t.AllocTransient(20, 20)), (IPoint{0, 232}));
  EXPECT_EQ(t.Top(), 232);
  t.DropTransient();
  EXPECT_EQ(t.Top(), 256);
  EXPECT_EQ(t.Version(), 0u);

  EXPECT_FALSE(a.Alloc(256, 1).OK);  // the gutter needs one more column
  EXPECT_TRUE(a.Alloc(255, 1).OK);
}

TEST(Atlas, FailedAllocChangesNothing) {
  Atlas a(32, 1);
  EXPECT_TRUE(a.Alloc(8, 20).OK);  // a 24-row shelf
  size_t shelves = a.Shelves().size();
  EXPECT_FALSE(a.Alloc(8, 8).OK);  // 9 rows wanted, 8 left
  EXPECT_EQ(a.Shelves().size(), shelves);
  EXPECT_EQ(a.Bottom(), 24);
}

TEST(Atlas, PutCopiesClearsGutterAndLogs) {
  Atlas a(8, 1);
  std::fill(a.Pix.begin(), a.Pix.end(), 0xEE);
  const uint8_t src[] = {1, 2, 9, 3, 4, 9};  // 2x2 with a stride of 3
  a.Put(1, 1, 2, 2, src, 3);
  EXPECT_EQ(a.Pix[1 * 8 + 1], 1);
  EXPECT_EQ(a.Pix[2 * 8 + 2], 4);
  EXPECT_EQ(a.Pix[1 * 8 + 3], 0);  // right gutter
  EXPECT_EQ(a.Pix[3 * 8 + 3], 0);  // bottom gutter and corner
  EXPECT_EQ(a.Pix[3 * 8 + 1], 0);
  EXPECT_EQ(a.Pix[1 * 8 + 4], 0xEE);
  EXPECT_EQ(a.Pix[1 * 8 + 0], 0xEE);
  EXPECT_EQ(a.Version(), 1u);
  std::vector<IRect> ch;
  EXPECT_FALSE(a.Changes(1, 0, &ch));
  EXPECT_EQ(ch, (std::vector<IRect>{IRect::Of(1, 1, 4, 4)}));
  EXPECT_FALSE(a.Changes(1, 1, &ch));
  EXPECT_TRUE(ch.empty());
  EXPECT_TRUE(a.Changes(2, 1, &ch));  // another generation
  // Writes at the far edges are clamped to the atlas.
  const uint8_t one[] = {5};
  a.Put(7, 7, 1, 1, one, 1);
  EXPECT_FALSE(a.Changes(1, 1, &ch));
  EXPECT_EQ(ch, (std::vector<IRect>{IRect::Of(7, 7, 8, 8)}));
}

TEST(Atlas, ChangeLogIsBounded) {
  Atlas a(64, 1);
  const uint8_t px[] = {1};
  for (int i = 0; i < 600; i++) a.Put(i % 60, (i / 60) * 4, 1, 1, px, 1);
  EXPECT_GE(a.LogSize(), 256u);
  EXPECT_LE(a.LogSize(), 512u);
  std::vector<IRect> ch;
  EXPECT_TRUE(a.Changes(1, 0, &ch));  // older than the log reaches
  const uint64_t v = a.Version();
  EXPECT_FALSE(a.Changes(1, v - 3, &ch));
  EXPECT_EQ(ch.size(), 3u);
  EXPECT_FALSE(a.Changes(1, v - 40, &ch));  // more than 32: one union
  ASSERT_EQ(ch.size(), 1u);
  EXPECT_EQ(ch[0].Dx(), 41);
}

TEST(Atlas, GrowKeepsPersistentRowsAndStopsAt4096) {
  Atlas a(16, 1);
  ASSERT_TRUE(a.Alloc(3, 3).OK);
  const uint8_t px[] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
  a.Put(0, 0, 3, 3, px, 3);
  ASSERT_TRUE(a.AllocTransient(3, 3).OK);
  a.Put(0, 12, 3, 3, px, 3);
  const uint64_t gen = a.Generation();
  ASSERT_TRUE(a.Grow());
  EXPECT_EQ(a.W, 32);
  EXPECT_EQ(a.H, 32);
  EXPECT_EQ(a.Pix[2 * 32 + 2], 7);
  EXPECT_EQ(a.Pix[12 * 32], 0);  // transient rows dropped
  EXPECT_EQ(a.Generation(), gen + 1);
  EXPECT_EQ(a.Top(), 32);
  EXPECT_EQ(a.LogSize(), 0u);

  Atlas big(2048, 1);
  big.W = 4096;  // a 4096x2048 atlas (the buffer size does not matter to Grow's answer)
  big.Pix.resize(4096 * 2048);
  ASSERT_TRUE(big.Grow());
  EXPECT_EQ(big.W, 4096);
  EXPECT_EQ(big.H, 4096);
  EXPECT_FALSE(big.Grow());
}

TEST(Atlas, RepackPlacesTallestFirstAndReportsInCallerOrder) {
  Atlas a(20, 1);
  // A short wide entry first, then a tall one; repacking puts the tall one first.
  AtlasPlace p1 = a.Alloc(18, 2);
  AtlasPlace p2 = a.Alloc(4, 12);
  ASSERT_TRUE(p1.OK);
  ASSERT_TRUE(p2.OK);
  std::vector<uint8_t> wide(18 * 2, 1), tall(4 * 12, 2);
  a.Put(p1.X, p1.Y, 18, 2, wide.data(), 18);
  a.Put(p2.X, p2.Y, 4, 12, tall.data(), 4);
  std::vector<IPoint> corners;
  ASSERT_TRUE(a.Repack({IRect::Of(p1.X, p1.Y, p1.X + 18, p1.Y + 2), IRect::Of(p2.X, p2.Y, p2.X + 4, p2.Y + 12)},
                       &corners));
  ASSERT_EQ(corners.size(), 2u);
  EXPECT_EQ(corners[1], (IPoint{0, 0}));   // the tall entry goes first
  EXPECT_EQ(corners[0], (IPoint{0, 16}));  // then the wide one on a new shelf
  EXPECT_EQ(a.Pix[16 * 20 + 17], 1);
  EXPECT_EQ(a.Pix[11 * 20 + 3], 2);
  EXPECT_EQ(a.Pix[0 * 20 + 5], 0);

  Atlas full(8, 1);
  const uint64_t v = full.Version();
  EXPECT_FALSE(full.Repack({IRect::Of(0, 0, 7, 7), IRect::Of(0, 0, 7, 7)}, &corners));
  EXPECT_EQ(full.Version(), v);
}

TEST(Atlas, ResetWipes) {
  Atlas a(8, 4);
  ASSERT_TRUE(a.Alloc(2, 2).OK);
  std::fill(a.Pix.begin(), a.Pix.end(), 3);
  a.Reset();
  EXPECT_TRUE(a.Shelves().empty());
  EXPECT_EQ(a.Bottom(), 0);
  EXPECT_EQ(a.Generation(), 2u);
  for (uint8_t b : a.Pix) ASSERT_EQ(b, 0);
}

}  // namespace
}  // namespace kivo::scene
