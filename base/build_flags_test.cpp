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

}  // namespace
