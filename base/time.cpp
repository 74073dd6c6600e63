/*
 * Converts between instants and calendar fields, and between those and text. An instant is kept as
 * whole seconds since 1970 plus nanoseconds, with the offset used only for display. Now, Date and
 * Add build their results through Unix, which keeps the nanoseconds within 0..999999999;
 * comparisons and Sub depend on that. In the other direction, the accessors and formatters add the
 * offset and split the sum into calendar fields. Parsing checks the text strictly and then hands
 * the fields to Date.
 */
#include "base/time.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace base {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Howard Hinnant's
// algorithms, valid over the whole int64 range we use).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counts years from March, so a leap day falls at the end of the year and needs no special case.
  // January and February therefore belong to the previous year.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
  // negative years, so yoe stays in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year becomes 1969, era 4, yoe 369 and doy 306, so doe is 135080. Then
  // 584388 + 135080 - 719468 gives day 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day;
};

// Inverse of DaysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which maps
// back to January 1; the last line moves January and February into the next year, 1970.
Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections remove the leap days gathered so far in the era, so that dividing by 365
  // cannot run into the next year early.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {y + (m <= 2), m, d};
}

// Division rounding towards minus infinity, where C++ rounds towards zero. FloorDiv(-1, 86400) is
// -1, so a second before 1970 lands on the previous day. The divisor must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Indexed by month - 1. The short form is the first three letters, so no name here may be shorter
// than that.
constexpr std::array<const char*, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};

}  // namespace

Time Time::Now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  Time t = Unix(FloorDiv(ns, 1000000000), ns - FloorDiv(ns, 1000000000) * 1000000000);
  return t.Local();
}

Time Time::Unix(int64_t sec, int64_t nsec) {
  if (nsec < 0 || nsec >= 1000000000) {
    // The carry may be negative: nsec -1 gives carry -1, so one second is taken away and nsec
    // becomes 999999999.
    int64_t carry = FloorDiv(nsec, 1000000000);
    sec += carry;
    nsec -= carry * 1000000000;
  }
  Time t;
  t.sec_ = sec;
  t.nsec_ = static_cast<int32_t>(nsec);
  t.offset_ = 0;
  return t;
}

Time Time::Date(int64_t year, int month, int day, int hour, int min, int sec, int64_t nsec,
                int offset_seconds) {
  // Normalise the month into 1..12, carrying into the year; days, hours and so on simply
  // add up as seconds.
  int64_t m0 = static_cast<int64_t>(month) - 1;
  // Month 13 gives m0 12, which adds one year and leaves January. Month 0 gives m0 -1, which is
  // December of the year before.
  year += FloorDiv(m0, 12);
  m0 -= FloorDiv(m0, 12) * 12;
  // Counting from the first of the month lets any day number work: day 0 is the last day of the
  // previous month.
  int64_t days = DaysFromCivil(year, m0 + 1, 1) + (day - 1);
  // The offset is subtracted because the fields are local: 10:00 at +02:00 is 08:00 UTC.
  int64_t secs = days * kSecondsPerDay + int64_t{hour} * 3600 + int64_t{min} * 60 + sec -
                 offset_seconds;
  Time t = Unix(secs, nsec);
  t.offset_ = offset_seconds;
  return t;
}

// Rounds down before 1970 too, since nsec_ counts forward: sec_ -1 with 500000000 ns gives -500.
int64_t Time::UnixMilli() const { return sec_ * 1000 + nsec_ / 1000000; }

int64_t Time::UnixNano() const {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Both bounds stop short of the exact limits, so neither the multiplication nor adding nsec_ can
  // overflow. Times in the outermost second are therefore clamped as well.
  if (sec_ > kMax / 1000000000 - 1) return kMax;
  if (sec_ < kMin / 1000000000 + 1) return kMin;
  return sec_ * 1000000000 + nsec_;
}

Time Time::Local() const {
  // The offset is looked up for this instant rather than for the present, so a summer time keeps
  // its summer offset.
  Time t = In(os::LocalOffsetSeconds(sec_));
  std::string zone = os::LocalZoneAbbreviation(sec_);
  // The name is copied only if a terminating zero still fits, as Format reads zone_ as a C string.
  // A longer name leaves it empty, and Format falls back to the offset.
  if (zone.size() < sizeof t.zone_) std::copy(zone.begin(), zone.end(), t.zone_);
  return t;
}

Time Time::In(int32_t offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  std::fill(std::begin(t.zone_), std::end(t.zone_), '\0');
  return t;
}

Time Time::Add(Duration d) const {
  int64_t ns = d.count();
  int64_t sec = sec_ + ns / 1000000000;
  // The remainder has the sign of d, so nsec may be negative or above 999999999 here. Unix carries
  // it: adding -1 ns to a whole second gives the second before with 999999999.
  int64_t nsec = int64_t{nsec_} + ns % 1000000000;
  Time t = Unix(sec, nsec);
  t.offset_ = offset_;
  return t;
}

Duration Time::Sub(Time earlier) const {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Compute in long double-free integer steps with saturation.
  __int128 ns = (static_cast<__int128>(sec_) - earlier.sec_) * 1000000000 +
                (int64_t{nsec_} - earlier.nsec_);
  // The 128-bit difference is needed because 64-bit nanoseconds reach only about 292 years. From
  // the zero time to 1970 is about 6.2e19 ns, which saturates.
  if (ns > kMax) return Duration(kMax);
  if (ns < kMin) return Duration(kMin);
  return Duration(static_cast<int64_t>(ns));
}

namespace {

struct Fields {
  int64_t year;
  int month, day, hour, min, sec, weekday, yday;
};

// Breaks an instant into fields as seen at the given offset. Second -1 at offset 0 is day -1 with
// 86399 seconds left, so 23:59:59 on 1969-12-31.
Fields Split(int64_t sec, int32_t offset) {
  int64_t local = sec + offset;
  int64_t days = FloorDiv(local, kSecondsPerDay);
  int64_t rem = local - days * kSecondsPerDay;
  Civil c = CivilFromDays(days);
  Fields f;
  f.year = c.year;
  f.month = c.month;
  f.day = c.day;
  f.hour = static_cast<int>(rem / 3600);
  f.min = static_cast<int>(rem % 3600 / 60);
  f.sec = static_cast<int>(rem % 60);
  int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
  // The remainder is negative for days before -4: day -5 gives -1, corrected to 6, a Saturday.
  f.weekday = static_cast<int>(wd < 0 ? wd + 7 : wd);
  f.yday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1)) + 1;
  return f;
}

}  // namespace

int64_t Time::Year() const { return Split(sec_, offset_).year; }
int Time::Month() const { return Split(sec_, offset_).month; }
int Time::Day() const { return Split(sec_, offset_).day; }
int Time::Hour() const { return Split(sec_, offset_).hour; }
int Time::Minute() const { return Split(sec_, offset_).min; }
int Time::Second() const { return Split(sec_, offset_).sec; }
int Time::Weekday() const { return Split(sec_, offset_).weekday; }
int Time::YearDay() const { return Split(sec_, offset_).yday; }

namespace {

// The width is a minimum and does not count the sign, so -5 at width 4 becomes -0005. Longer
// numbers are written in full.
void AppendInt(std::string& out, int64_t v, int width, char pad = '0') {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (v < 0) out.push_back('-');
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back(pad);
  out += digits;
}

// Writes the point and the first digits of the nanoseconds, cut off rather than rounded: 123456789
// with 3 digits gives .123. The digit count must not exceed 9, the number of digits placed in buf.
void AppendFraction(std::string& out, int32_t nsec, int digits, bool trim) {
  char buf[10];
  int32_t v = nsec;
  for (int i = 8; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  int n = digits;
  if (trim) {
    while (n > 0 && buf[n - 1] == '0') --n;
    if (n == 0) return;  // a bare point is dropped too
  }
  out.push_back('.');
  out.append(buf, static_cast<size_t>(n));
}

void AppendOffset(std::string& out, int32_t offset, bool z, bool colon, bool seconds,
                  bool hours_only) {
  if (z && offset == 0) {
    out.push_back('Z');
    return;
  }
  int32_t o = offset;
  out.push_back(o < 0 ? '-' : '+');
  // The sign is written first and then removed, so the divisions work on a positive number: -19800
  // gives 05 and 30.
  if (o < 0) o = -o;
  AppendInt(out, o / 3600, 2);
  if (hours_only) return;
  if (colon) out.push_back(':');
  AppendInt(out, o / 60 % 60, 2);
  if (seconds) {
    if (colon) out.push_back(':');
    AppendInt(out, o % 60, 2);
  }
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

// Copies the layout, replacing each token it recognises. The order of the tests matters: a longer
// token must come before any token that begins it, such as January before Jan, Z07:00 before Z07,
// and 2006 and 15 before 2 and 1.
std::string Time::Format(std::string_view layout) const {
  Fields f = Split(sec_, offset_);
  std::string out;
  size_t i = 0;
  while (i < layout.size()) {
    std::string_view rest = layout.substr(i);
    auto take = [&](std::string_view token) {
      if (!StartsWith(rest, token)) return false;
      i += token.size();
      return true;
    };
    if (take("January")) {
      out += kMonths[f.month - 1];
    } else if (take("Jan")) {
      out.append(kMonths[f.month - 1], 3);
    } else if (take("Monday")) {
      out += kDays[f.weekday];
    } else if (take("Mon")) {
      out.append(kDays[f.weekday], 3);
    } else if (take("MST")) {
      // Fixed offsets have no abbreviation: Go prints the offset.
      if (zone_[0] != '\0') {
        out += zone_;
      } else if (offset_ == 0) {
        out += "UTC";
      } else {
        AppendOffset(out, offset_, false, false, false, false);
      }
    } else if (take("2006")) {
      AppendInt(out, f.year, 4);
    } else if (take("Z07:00:00")) {
      AppendOffset(out, offset_, true, true, true, false);
    } else if (take("-07:00:00")) {
      AppendOffset(out, offset_, false, true, true, false);
    } else if (take("Z07:00")) {
      AppendOffset(out, offset_, true, true, false, false);
    } else if (take("-07:00")) {
      AppendOffset(out, offset_, false, true, false, false);
    } else if (take("Z0700")) {
      AppendOffset(out, offset_, true, false, false, false);
    } else if (take("-0700")) {
      AppendOffset(out, offset_, false, false, false, false);
    } else if (take("Z07")) {
      AppendOffset(out, offset_, true, false, false, true);
    } else if (take("-07")) {
      AppendOffset(out, offset_, false, false, false, true);
    } else if (take("01")) {
      AppendInt(out, f.month, 2);
    } else if (take("02")) {
      AppendInt(out, f.day, 2);
    } else if (take("_2")) {
      AppendInt(out, f.day, 2, ' ');
    } else if (take("002")) {
      AppendInt(out, f.yday, 3);
    } else if (take("06")) {
      // Adding 100 keeps the result within 0..99 for negative years too.
      AppendInt(out, ((f.year % 100) + 100) % 100, 2);
    } else if (take("15")) {
      AppendInt(out, f.hour, 2);
    } else if (take("03")) {
      // Hours 0 and 12 both show as 12 on a twelve-hour clock.
      AppendInt(out, f.hour % 12 == 0 ? 12 : f.hour % 12, 2);
    } else if (take("04")) {
      AppendInt(out, f.min, 2);
    } else if (take("05")) {
      AppendInt(out, f.sec, 2);
    } else if (take("PM")) {
      out += f.hour >= 12 ? "PM" : "AM";
    } else if (take("pm")) {
      out += f.hour >= 12 ? "pm" : "am";
    } else if ((rest[0] == '.' || rest[0] == ',') && rest.size() > 1 &&
               (rest[1] == '0' || rest[1] == '9')) {
      char digit = rest[1];
      size_t n = 1;
      while (1 + n < rest.size() && rest[1 + n] == digit) ++n;
      // Go treats a run of 0s or 9s after a point as a fraction only when no digit follows.
      bool stands_alone = 1 + n >= rest.size() || rest[1 + n] < '0' || rest[1 + n] > '9';
      // In the layout 01.02.06 the 0 after each point is followed by another digit, so the point
      // is copied as text and 02 or 06 is read as its own token.
      if (stands_alone) {
        int digits = static_cast<int>(n > 9 ? 9 : n);
        std::string frac;
        AppendFraction(frac, nsec_, digits, digit == '9');
        // Keeps a comma from the layout. The string is empty when a run of 9s trimmed everything
        // away, and then the separator disappears too.
        if (!frac.empty()) frac[0] = rest[0];
        out += frac;
        i += 1 + n;
      } else {
        out.push_back(rest[0]);
        ++i;
      }
    } else if (take("1")) {
      AppendInt(out, f.month, 1);
    } else if (take("2")) {
      AppendInt(out, f.day, 1);
    } else if (take("3")) {
      AppendInt(out, f.hour % 12 == 0 ? 12 : f.hour % 12, 1);
    } else if (take("4")) {
      AppendInt(out, f.min, 1);
    } else if (take("5")) {
      AppendInt(out, f.sec, 1);
    } else {
      out.push_back(rest[0]);
      ++i;
    }
  }
  return out;
}

std::string Time::FormatRFC3339Nano() const {
  Fields f = Split(sec_, offset_);
  std::string out;
  // Enough for a four-digit year with nine fraction digits and a numeric offset: 19 + 10 + 6
  // characters.
  out.reserve(35);
  AppendInt(out, f.year, 4);
  out.push_back('-');
  AppendInt(out, f.month, 2);
  out.push_back('-');
  AppendInt(out, f.day, 2);
  out.push_back('T');
  AppendInt(out, f.hour, 2);
  out.push_back(':');
  AppendInt(out, f.min, 2);
  out.push_back(':');
  AppendInt(out, f.sec, 2);
  AppendFraction(out, nsec_, 9, true);
  AppendOffset(out, offset_, true, true, false, false);
  return out;
}

Result<Time> Time::ParseRFC3339(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return Error(fmt::format("parsing time \"{}\": {}", text, why));
  };
  size_t i = 0;
  // Reads exactly n digits. On failure neither the position nor the output changes.
  auto digits = [&](int n, int64_t& out) {
    if (i + static_cast<size_t>(n) > text.size()) return false;
    int64_t v = 0;
    for (int k = 0; k < n; ++k) {
      char c = text[i + static_cast<size_t>(k)];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    i += static_cast<size_t>(n);
    return true;
  };
  auto lit = [&](char c) {
    if (i < text.size() && text[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  int64_t year, month, day, hour, min, sec;
  if (!digits(4, year) || !lit('-') || !digits(2, month) || !lit('-') || !digits(2, day)) {
    return fail("invalid date");
  }
  if (!(lit('T') || lit('t')) || !digits(2, hour) || !lit(':') || !digits(2, min) ||
      !lit(':') || !digits(2, sec)) {
    return fail("invalid time of day");
  }
  // This check must come before the table lookup, which uses month - 1 as its index.
  if (month < 1 || month > 12) return fail("month out of range");
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int max_day = kMonthDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
  if (day < 1 || day > max_day) return fail("day out of range");
  if (hour > 23) return fail("hour out of range");
  if (min > 59) return fail("minute out of range");
  if (sec > 59) return fail("second out of range");
  int64_t nsec = 0;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    ++i;
    size_t start = i;
    int64_t scale = 100000000;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // The scale drops to 0 after nine digits, so further digits are consumed but add nothing.
      nsec += (text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return fail("invalid fractional second");
  }
  int32_t offset = 0;
  if (lit('Z') || lit('z')) {
    offset = 0;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    bool neg = text[i] == '-';
    ++i;
    int64_t oh, om;
    if (!digits(2, oh) || !lit(':') || !digits(2, om)) return fail("invalid time zone offset");
    if (oh > 23 || om > 59) return fail("time zone offset out of range");
    offset = static_cast<int32_t>((oh * 3600 + om * 60) * (neg ? -1 : 1));
  } else {
    return fail("missing time zone offset");
  }
  if (i != text.size()) return fail("extra text after the time");
  return Date(year, static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
              static_cast<int>(min), static_cast<int>(sec), nsec, offset);
}

std::string FormatDuration(Duration d) {
  // Go prints the largest unit that keeps the integer part non-zero below one second, and
  // h/m/s above, with the fraction of seconds trimmed of trailing zeros.
  int64_t v = d.count();
  if (v == 0) return "0s";
  bool neg = v < 0;
  // Negating as unsigned also works for the smallest int64, whose magnitude does not fit in an
  // int64.
  uint64_t u = neg ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string out;
  auto frac = [](uint64_t value, uint64_t unit_div, int prec) {
    std::string s = std::to_string(value / unit_div);
    uint64_t rest = value % unit_div;
    if (rest) {
      std::string digits = std::to_string(rest);
      // Restores the leading zeros of the remainder: 1050000 ns in milliseconds leaves 50000,
      // padded to 050000 and trimmed to give 1.05ms. This requires prec to be the number of zeros
      // in unit_div.
      digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      s += "." + digits;
    }
    return s;
  };
  if (u < 1000000000) {
    if (u < 1000) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000) {
      out = frac(u, 1000, 3) + "\xC2\xB5s";
    } else {
      out = frac(u, 1000000, 6) + "ms";
    }
  } else {
    uint64_t secs_ns = u % 60000000000ULL;
    uint64_t mins = u / 60000000000ULL;
    out = frac(secs_ns, 1000000000, 9) + "s";
    if (mins > 0) {
      // 3723.5 s gives 62 minutes and 3.5 s, then 1 hour and 2 minutes: 1h2m3.5s. A full hour
      // still shows its zero parts, as 1h0m0s.
      uint64_t hours = mins / 60;
      mins %= 60;
      out = std::to_string(mins) + "m" + out;
      if (hours > 0) out = std::to_string(hours) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

Duration Seconds(double s) {
  // NaN fails both range comparisons below and would reach the cast. Converting a double that
  // int64 cannot hold is undefined, hence the checks before it.
  if (std::isnan(s)) return Duration(0);
  double ns = s * 1e9;
  if (ns >= 9.2233720368547758e18) return Duration(std::numeric_limits<int64_t>::max());
  if (ns <= -9.2233720368547758e18) return Duration(std::numeric_limits<int64_t>::min());
  return Duration(static_cast<int64_t>(ns));
}

}  // namespace base
