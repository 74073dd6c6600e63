#include "kivo/internal/update/version.h"

#include <gtest/gtest.h>

namespace kivo::update {
namespace {

TEST(Version, Compare) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"v1.10.0", "1.9.9", 1},
      {"1.0", "1.0.1", -1},
      {"1.0.0+build5", "1.0.0", 0},
      {"1.2.0", "v1.2.0", 0},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0", -1},
      {"1.0.0-2", "1.0.0-10", -1},   // numbers compare as numbers
      {"1.0.0-10", "1.0.0-a", -1},   // and rank below text
      {"1.01", "1.1", 0},            // however they are written
      {"1.-1", "1.0", -1},           // a sign is allowed
      {"1.0", "1.0.0", -1},          // a missing field ranks lowest
      {"1.x", "1.y", -1},
      {"1.99999999999999999999", "1.2", 1},  // beyond int64: text, above any number
      {"vv1", "v1", 1},              // only one "v" goes
      {"1.0.0-rc.1+b", "1.0.0-rc.1+c", 0},
      {"dev", "dev", 0},
      {"", "0", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(Compare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace kivo::update
