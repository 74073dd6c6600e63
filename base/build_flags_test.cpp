// The test build must be the optimised one: faults that only optimisation brings out (reads
// of uninitialised values, aliasing, reordered stores) would otherwise pass unseen, and the
// flags of a build type are easily shadowed by an empty entry in the CMake cache.

#include <string_view>

#include <gtest/gtest.h>

namespace {

TEST(BuildFlagsTest, CheckBuildIsOptimised) {
  std::string_view type = MURLO_BUILD_TYPE;
  if (type != "Check") GTEST_SKIP() << "build type " << type;
#ifndef __OPTIMIZE__
  FAIL() << "the Check build compiled without optimisation: its flags did not take effect";
#endif
}

// Two offsets rounded to what a float holds, side by side, as a scroll box rounds its own.
struct offsets {
  double x, y;
};

[[gnu::noinline]] void roundToFloats(offsets* o) {
  o->x = static_cast<float>(o->x);
  o->y = static_cast<float>(o->y);
}

// Narrowing to float rounds in every build type: an optimiser that folds the round trip away
// makes the program's layout differ from the tests' in the last bit.
TEST(BuildFlagsTest, NarrowingToFloatRoundsInEveryBuildType) {
  offsets o{0x1.2e3333p+7, 0x1.2e3333p+7};  // halfway between two floats: rounds to even
  roundToFloats(&o);
  EXPECT_EQ(o.x, 0x1.2e3334p+7);
  EXPECT_EQ(o.y, 0x1.2e3334p+7);
}

}  // namespace
