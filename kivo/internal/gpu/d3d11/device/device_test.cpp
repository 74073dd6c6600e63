#include "kivo/internal/gpu/d3d11/device/device.h"

#include <gtest/gtest.h>

namespace kivo::d3d11::device {
namespace {

TEST(Hex, FailuresPrintAsEightLowerCaseDigits) {
  const struct {
    int32_t hr;
    const char* want;
  } cases[] = {
      {static_cast<int32_t>(0x887A0004), "0x887a0004"},  // DXGI_ERROR_UNSUPPORTED
      {static_cast<int32_t>(0x80004005), "0x80004005"},  // E_FAIL
      {static_cast<int32_t>(0x887A0005), "0x887a0005"},  // device removed
      {1, "0x1"},                                        // a status code is not padded
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.hr), c.want) << c.want;
}

}  // namespace
}  // namespace kivo::d3d11::device
