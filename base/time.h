// Points in time as stored and shown: seconds and nanoseconds since the Unix epoch together
// with the UTC offset they were taken in, so that a stored time comes back with the offset it
// was written with. Intervals use std::chrono::steady_clock, never this type.
//
// The zero Time is January 1 of year 1, 00:00:00 UTC, the value that reads as "not set".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

using Duration = std::chrono::nanoseconds;

class Time {
 public:
  // The zero time.
  Time() = default;

  // Now, in the machine's local offset.
  static Time Now();
  // The instant given as Unix seconds and nanoseconds (nanoseconds outside 0..999999999 are
  // carried into the seconds), in UTC.
  static Time Unix(int64_t sec, int64_t nsec = 0);
  // The civil time given in a fixed offset east of UTC; fields out of range are normalised.
  static Time Date(int64_t year, int month, int day, int hour, int min, int sec, int64_t nsec,
                   int offset_seconds = 0);

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  int64_t UnixMilli() const;
  int64_t UnixNano() const;  // saturates outside the range of int64 nanoseconds
  int32_t Nanosecond() const { return nsec_; }
  int32_t OffsetSeconds() const { return offset_; }

  // The same instant in UTC, in the machine's local offset, or in a given offset.
  Time UTC() const { return In(0); }
  Time Local() const;
  Time In(int32_t offset_seconds) const;

  Time Add(Duration d) const;
  Duration Sub(Time earlier) const;  // saturating
  bool Before(Time o) const { return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_); }
  bool After(Time o) const { return o.Before(*this); }
  // The same instant, whatever the offsets.
  bool Equal(Time o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  // The same instant written in the same offset (what survives a store and reload). The
  // zone's name is not part of the value.
  bool operator==(const Time& o) const {
    return sec_ == o.sec_ && nsec_ == o.nsec_ && offset_ == o.offset_;
  }

  // Civil fields in this time's own offset.
  int64_t Year() const;
  int Month() const;    // 1..12
  int Day() const;      // 1..31
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Weekday() const;  // 0 = Sunday
  int YearDay() const;  // 1..366

  // Formats with a reference-time layout ("2006-01-02 15:04:05", "Jan 2", "Z07:00", ".000"
  // and ".999" fractions, "Monday", "PM"); month and weekday names are English. "MST" is the
  // zone's abbreviation for local times ("CET"), "UTC" at offset 0, else the numeric offset.
  std::string Format(std::string_view layout) const;
  // RFC 3339 with up to nine fractional digits, trailing zeros dropped ("Z" for offset 0).
  std::string FormatRFC3339Nano() const;

  // Parses RFC 3339 text ("2006-01-02T15:04:05.999999999Z07:00"); a fraction of any length
  // is accepted, digits past nanoseconds are truncated.
  static Result<Time> ParseRFC3339(std::string_view text);

 private:
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t sec_ = kZeroUnix;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
  // Abbreviation of the local zone (Now, Local), empty for fixed offsets.
  char zone_[8] = {};
};

// Go's Duration.String: "1h2m3.5s", "1.5ms", "0s".
std::string FormatDuration(Duration d);

// Seconds as a Duration, saturating instead of overflowing (and 0 for NaN).
Duration Seconds(double s);

namespace os {
// The machine's UTC offset, in seconds east, at the given Unix time.
int32_t LocalOffsetSeconds(int64_t unix_sec);
// The abbreviation of the machine's zone at the given Unix time ("CET", "PDT"), or "" when the
// system has none to offer.
std::string LocalZoneAbbreviation(int64_t unix_sec);
}  // namespace os

}  // namespace base
