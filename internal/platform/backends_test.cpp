/*
 * Checks the offered order, and the device for offered and other names alike: "metal" and an empty
 * name give none.
 */
#include "internal/platform/backends.h"

#include <gtest/gtest.h>

namespace murlo::platform {
namespace {

TEST(Backends, OfferedInOrderWithTheirDevices) {
  EXPECT_EQ(Backends(), (std::vector<std::string>{"vulkan", "cpu"}));
  const std::pair<const char*, const char*> cases[] = {
      {"vulkan", "Vulkan0"}, {"cuda", "CUDA0"}, {"cpu", ""}, {"metal", ""}, {"", ""},
  };
  // The streamed name tells which row failed.
  for (const auto& [backend, device] : cases) EXPECT_EQ(PrimaryDevice(backend), device) << backend;
}

}  // namespace
}  // namespace murlo::platform
