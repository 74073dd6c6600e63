/*
 * Checks calendar conversion, parsing, formatting and duration text against fixed strings and
 * numbers. Tables of cases hold an input next to the exact text expected. The one part that
 * depends on the machine, its local zone, is tested only for properties that hold in different
 * zones.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// The unset time is year 1, not the Unix epoch, so second 0 must not count as zero.
TEST(Time, ZeroValue) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.FormatRFC3339Nano(), "0001-01-01T00:00:00Z");
  EXPECT_FALSE(Time::Unix(0).IsZero());
  EXPECT_EQ(Time::Unix(0).FormatRFC3339Nano(), "1970-01-01T00:00:00Z");
}

TEST(Time, RFC3339RoundTrips) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
      {"2024-03-01T10:00:00.120000000+02:00", "2024-03-01T10:00:00.12+02:00"},
      {"2024-03-01T10:00:00.000000001-05:30", "2024-03-01T10:00:00.000000001-05:30"},
      {"2024-03-01T10:00:00.5000000019Z", "2024-03-01T10:00:00.500000001Z"},
      {"1999-12-31t23:00:00.0z", "1999-12-31T23:00:00Z"},
  };
  for (const auto& c : cases) {
    auto t = Time::ParseRFC3339(c.in);
    ASSERT_TRUE(t.Ok()) << c.in << ": " << t.Err().Text();
    EXPECT_EQ(t->FormatRFC3339Nano(), c.out);
    // Parsing the printed text again must give an equal value, and equality here includes the
    // offset.
    auto again = Time::ParseRFC3339(t->FormatRFC3339Nano());
    ASSERT_TRUE(again.Ok());
    EXPECT_EQ(*again, *t) << "offset and nanoseconds survive";
  }
  // In order: a leap day in a common year, hour 24, a space for the T, no offset, a point without
  // digits, a one-digit month, and an offset without its colon.
  for (const char* bad : {"2023-02-29T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01 10:00:00Z",
                          "2024-01-01T10:00:00", "2024-01-01T10:00:00.Z", "2024-1-01T10:00:00Z",
                          "2024-01-01T10:00:00+0200"}) {
    EXPECT_FALSE(Time::ParseRFC3339(bad).Ok()) << bad;
  }
}

TEST(Time, OffsetsKeepTheInstant) {
  auto a = *Time::ParseRFC3339("2024-03-01T10:00:00+02:00");
  auto b = *Time::ParseRFC3339("2024-03-01T08:00:00Z");
  EXPECT_TRUE(a.Equal(b));
  // Equal compares only the instant, while == also needs the same offset.
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.UTC(), b);
  EXPECT_EQ(a.Unix(), 1709280000);
  EXPECT_EQ(a.Hour(), 10);
  EXPECT_EQ(b.Hour(), 8);
  EXPECT_EQ(a.Sub(b).count(), 0);
  EXPECT_EQ(b.Add(std::chrono::milliseconds(1500)).Sub(b), std::chrono::milliseconds(1500));
  // Nanoseconds count forward from the second, so this is half a second before 1970.
  Time neg = Time::Unix(-1, 500000000);
  EXPECT_EQ(neg.FormatRFC3339Nano(), "1969-12-31T23:59:59.5Z");
}

TEST(Time, LayoutFormatting) {
  // This is the reference time itself, so many layouts print themselves. Date sets no zone name,
  // which is why MST comes out as -0700.
  Time t = Time::Date(2006, 1, 2, 15, 4, 5, 123456789, -7 * 3600);
  struct Case {
    const char* layout;
    const char* want;
  } cases[] = {
      {"2006/01/02 15:04:05", "2006/01/02 15:04:05"},
      {"Jan 2, 2006 at 3:04pm (MST)", "Jan 2, 2006 at 3:04pm (-0700)"},
      {"Monday January _2 03PM", "Monday January  2 03PM"},
      {"20060102-150405", "20060102-150405"},
      {"15:04:05.000", "15:04:05.123"},
      {"05.999999999Z07:00", "05.123456789-07:00"},
      {"2006-01-02T15:04:05Z0700", "2006-01-02T15:04:05-0700"},
      {"06 002", "06 002"},
  };
  for (const auto& c : cases) EXPECT_EQ(t.Format(c.layout), c.want) << c.layout;
  EXPECT_EQ(Time::Date(2024, 13, 1, 0, 0, 0, 0).Format("2006-01-02"), "2025-01-01");
  // The fraction is zero, so trimming removes it together with its point.
  EXPECT_EQ(Time::Unix(0).Format("15:04:05.999 MST"), "00:00:00 UTC");
  // Local times name their zone where the system has a name; the name is not part of the value.
  Time local = Time::Unix(1700000000).Local();
  // In clears the zone name, yet the two values must still compare equal.
  EXPECT_EQ(local, Time::Unix(1700000000).In(local.OffsetSeconds()));
  std::string zone = local.Format("MST");
  EXPECT_FALSE(zone.empty());
  EXPECT_EQ(zone.find(' '), std::string::npos);
}

TEST(Time, DurationText) {
  using namespace std::chrono;
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {Duration(0), "0s"},
      {nanoseconds(999), "999ns"},
      {microseconds(1500), "1.5ms"},
      {nanoseconds(2500), "2.5\xC2\xB5s"},
      {milliseconds(1500), "1.5s"},
      {minutes(2), "2m0s"},
      {hours(1) + minutes(2) + milliseconds(3500), "1h2m3.5s"},
      {-seconds(90), "-1m30s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
  EXPECT_EQ(Seconds(1.5), std::chrono::milliseconds(1500));
  // Multiplying by 1e9 exceeds the range of double and gives infinity, which must still saturate.
  EXPECT_EQ(Seconds(1e300).count(), std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace base
