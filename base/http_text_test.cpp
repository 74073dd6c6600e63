/*
 * Checks header-name canonicalisation and HTTP date parsing against tables of literal inputs,
 * accepted and refused, and date formatting against one fixed text.
 */
#include <gtest/gtest.h>

#include "base/http.h"

namespace base::http {
namespace {

TEST(HttpText, CanonicalHeaderKey) {
  // A letter is raised at the start and after each hyphen, so "-x--y-" gives "-X--Y-"; one byte at
  // or above 0x7f leaves the whole name as it was.
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"content-type", "Content-Type"}, {"CONTENT-LENGTH", "Content-Length"},
      {"x-kivo-id", "X-Kivo-Id"},       {"www-authenticate", "Www-Authenticate"},
      {"-x--y-", "-X--Y-"},             {"", ""},
      {"bad key", "bad key"},           {"x:y", "x:y"},  // not a header name: unchanged
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;
}

// The three forms HTTP allows, each as Go's time.Parse reads it, and the one it writes.
TEST(HttpText, ParseTimeAndTimeFormat) {
  const Time want = Time::Date(1994, 11, 6, 8, 49, 37, 0);
  // The weekday must be a known name but is not checked against the date, so "Mon" passes here.
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994", "sun, 06 nov 1994 08:49:37 GMT",
                           "Sun,   06 Nov 1994 8:49:37 GMT", "Mon, 06 Nov 1994 08:49:37 GMT",
                           "Sunday, 06-Nov-94 08:49:37 UTC", "Sun Nov 6 08:49:37 1994"}) {
    Result<Time> t = ParseTime(text);
    ASSERT_TRUE(t.Ok()) << text << ": " << t.Err().Text();
    EXPECT_EQ(*t, want) << text;
  }
  // Fraction digits scale down from 100000000 ns: 2 * 100000000 + 5 * 10000000 = 250000000.
  EXPECT_EQ(*ParseTime("Sun, 06 Nov 1994 08:49:37.25 GMT"), Time::Date(1994, 11, 6, 8, 49, 37, 250000000));
  // Two-digit years turn at 69: 70 becomes 1970, 68 becomes 2068.
  EXPECT_EQ(ParseTime("Thursday, 01-Jan-70 00:00:00 GMT")->Year(), 1970);
  EXPECT_EQ(ParseTime("Monday, 01-Jan-68 00:00:00 GMT")->Year(), 2068);
  EXPECT_EQ(ParseTime("Tue, 29 Feb 2000 00:00:00 GMT")->Day(), 29);

  // In "06 Nov 94 08:49:37" the four-character year field reads "94 0" and fails; a trailing space
  // fails because the whole text must be consumed.
  for (const char* text : {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 Nov 1994 08:49:37 GMT ",
                           "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 31 Nov 1994 08:49:37 GMT",
                           "Sun, 29 Feb 1900 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
                           "Sun, 06 Nov 1994 08:60:37 GMT", "Sun, 06 Nov 94 08:49:37 GMT",
                           "Sunday, 06-Nov-94 08:49:37 gmt", "Sun Nov  6 08:49:37 1994 GMT",
                           "Funday, 06-Nov-94 08:49:37 GMT", "1994-11-06T08:49:37Z"}) {
    Result<Time> t = ParseTime(text);
    EXPECT_FALSE(t.Ok()) << text;
  }
  EXPECT_EQ(ParseTime("x").Err().Text(), "parsing time \"x\": not an HTTP date");

  EXPECT_EQ(want.Format(TimeFormat), "Sun, 06 Nov 1994 08:49:37 GMT");
  // 09:49:37 at an offset of 3600 seconds is 08:49:37 in UTC.
  EXPECT_EQ(Time::Date(1994, 11, 6, 9, 49, 37, 0, 3600).UTC().Format(TimeFormat),
            "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
}  // namespace base::http
