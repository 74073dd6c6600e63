#include "internal/format/bytes.h"

#include <gtest/gtest.h>

namespace murlo::format {
namespace {

TEST(Bytes, DecimalUnits) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0.0 MB"},
      {49999, "0.0 MB"},
      {50000, "0.1 MB"},  // ordinary rounding of the exact value
      {1280835840, "1.28 GB"},
      {999999999, "1000.0 MB"},  // the unit changes only at 10^9
      {1000000000, "1.00 GB"},
      {17651001568, "17.65 GB"},
      {-5000000, "-5.0 MB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(FormatBytes(bytes), want) << bytes;
}

TEST(Bytes, PowerOfTwoUnits) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0.0 MiB"},
      {1048576, "1.0 MiB"},
      {1572864, "1.5 MiB"},
      {1073741823, "1024.0 MiB"},  // the unit changes only at 2^30
      {1073741824, "1.00 GiB"},
      {int64_t{3} << 29, "1.50 GiB"},
      {int64_t{1} << 40, "1024.00 GiB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(MemoryBytes(bytes), want) << bytes;
}

}  // namespace
}  // namespace murlo::format
