#include "internal/format/bytes.h"

#include <gtest/gtest.h>

#include <limits>

namespace murlo::format {
namespace {

TEST(Bytes, DecimalUnits) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0.0 MB"},
      {109, "109 B"},  // a tiny file is not "0.0 MB"
      {999, "999 B"},
      {1000, "1.0 kB"},
      {49999, "50.0 kB"},
      {1000000, "1.0 MB"},
      {1050000, "1.1 MB"},  // ordinary rounding of the exact value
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
      {109, "109 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1048575, "1024.0 KiB"},  // the unit changes only at 2^20
      {-2048, "-2.0 KiB"},
      {1048576, "1.0 MiB"},
      {1572864, "1.5 MiB"},
      {1073741823, "1024.0 MiB"},  // the unit changes only at 2^30
      {1073741824, "1.00 GiB"},
      {int64_t{3} << 29, "1.50 GiB"},
      {(int64_t{1} << 40) - 1, "1024.00 GiB"},
      {int64_t{1} << 40, "1.00 TiB"},
      {int64_t{3} << 49, "1.50 PiB"},
      {std::numeric_limits<int64_t>::max(), "8.00 EiB"},  // a broken reading stays short
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(MemoryBytes(bytes), want) << bytes;
}

}  // namespace
}  // namespace murlo::format
