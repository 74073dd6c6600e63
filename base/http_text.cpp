// HTTP's textual conventions that are the same whoever carries the exchange: canonical header
// names and the dates of headers such as Last-Modified.
#include <cstring>

#include "base/http.h"

namespace base::http {

namespace {

// A byte that may appear in a header name: a token character (RFC 9110).
bool IsTokenByte(unsigned char c) {
  if (c <= ' ' || c >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  for (unsigned char c : out) {
    if (!IsTokenByte(c)) return out;
  }
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

namespace {

constexpr const char* kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Reads the text of one reference-time layout the way Go's time.Parse does for the few
// elements HTTP dates use. Each method consumes from `s` and reports whether it matched.
struct Scanner {
  std::string_view s;

  // A literal: a space matches a run of one or more spaces, other bytes themselves.
  bool Literal(std::string_view lit) {
    while (!lit.empty()) {
      if (lit[0] == ' ') {
        if (!s.empty() && s[0] != ' ') return false;
        while (!lit.empty() && lit[0] == ' ') lit.remove_prefix(1);
        while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
        continue;
      }
      if (s.empty() || s[0] != lit[0]) return false;
      s.remove_prefix(1);
      lit.remove_prefix(1);
    }
    return true;
  }

  // One of the names, without regard to case; its index.
  template <size_t N>
  bool Name(const char* const (&names)[N], int* index) {
    for (size_t i = 0; i < N; ++i) {
      const size_t n = std::strlen(names[i]);
      if (s.size() >= n && EqualFoldASCII(s.substr(0, n), names[i])) {
        s.remove_prefix(n);
        *index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }

  // Exactly two digits when `fixed`, else one or two.
  bool Number2(bool fixed, int* v) {
    if (s.empty() || !IsDigit(s[0])) return false;
    if (s.size() < 2 || !IsDigit(s[1])) {
      if (fixed) return false;
      *v = s[0] - '0';
      s.remove_prefix(1);
      return true;
    }
    *v = (s[0] - '0') * 10 + (s[1] - '0');
    s.remove_prefix(2);
    return true;
  }

  // `width` characters read as a decimal number with an optional sign.
  bool Fixed(size_t width, bool digit_first, int64_t* v) {
    if (s.size() < width || (digit_first && !IsDigit(s[0]))) return false;
    std::string_view text = s.substr(0, width);
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
      negative = text[0] == '-';
      text.remove_prefix(1);
    }
    if (text.empty()) return false;
    int64_t n = 0;
    for (char c : text) {
      if (!IsDigit(c)) return false;
      n = n * 10 + (c - '0');
    }
    *v = negative ? -n : n;
    s.remove_prefix(width);
    return true;
  }

  // "15:04:05", with the fraction of a second Go accepts after the seconds of a layout that
  // has none.
  bool Clock(int* hour, int* min, int* sec, int64_t* nsec) {
    if (!Number2(false, hour) || !Literal(":") || !Number2(true, min) || !Literal(":") ||
        !Number2(true, sec)) {
      return false;
    }
    *nsec = 0;
    if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && IsDigit(s[1])) {
      size_t n = 1;
      while (n < s.size() && IsDigit(s[n])) ++n;
      int64_t scale = 100000000;
      for (size_t i = 1; i < n && i <= 9; ++i, scale /= 10) *nsec += (s[i] - '0') * scale;
      s.remove_prefix(n);
    }
    return *hour < 24 && *min < 60 && *sec < 60;
  }

  // A zone abbreviation of the shapes Go recognises ("GMT", "UTC", "EST", "GMT+3", "+05").
  bool Zone() {
    if (s.size() >= 3 && s.substr(0, 3) == "UTC") {
      s.remove_prefix(3);
      return true;
    }
    if (s.size() < 3) return false;
    if (s.size() >= 4 && (s.substr(0, 4) == "ChST" || s.substr(0, 4) == "MeST")) {
      s.remove_prefix(4);
      return true;
    }
    auto signed_offset = [](std::string_view v) -> size_t {
      if (v.empty() || (v[0] != '+' && v[0] != '-')) return 0;
      size_t n = 1;
      int64_t x = 0;
      while (n < v.size() && IsDigit(v[n])) x = x * 10 + (v[n++] - '0');
      return n == 1 || x > 12 ? 0 : n;
    };
    if (s.substr(0, 3) == "GMT") {
      s.remove_prefix(3 + signed_offset(s.substr(3)));
      return true;
    }
    if (s[0] == '+' || s[0] == '-') {
      const size_t n = signed_offset(s);
      s.remove_prefix(n);
      return n > 0;
    }
    size_t upper = 0;
    while (upper < 6 && upper < s.size() && s[upper] >= 'A' && s[upper] <= 'Z') ++upper;
    size_t n = 0;
    if (upper == 3) n = 3;
    if (upper == 4 && (s[3] == 'T' || s.substr(0, 4) == "WITA")) n = 4;
    if (upper == 5 && s[4] == 'T') n = 5;
    s.remove_prefix(n);
    return n > 0;
  }
};

bool LeapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

struct Fields {
  int64_t year = 0;
  int month = 0, day = 0, hour = 0, min = 0, sec = 0;
  int64_t nsec = 0;
};

bool ParseTimeFormat(std::string_view text, Fields* f) {
  Scanner sc{text};
  int ignored = 0;
  return sc.Name(kShortDays, &ignored) && sc.Literal(", ") && sc.Number2(true, &f->day) &&
         sc.Literal(" ") && sc.Name(kMonths, &f->month) && sc.Literal(" ") &&
         sc.Fixed(4, true, &f->year) && sc.Literal(" ") &&
         sc.Clock(&f->hour, &f->min, &f->sec, &f->nsec) && sc.Literal(" GMT") && sc.s.empty();
}

bool ParseRFC850(std::string_view text, Fields* f) {
  Scanner sc{text};
  int ignored = 0;
  if (!(sc.Name(kLongDays, &ignored) && sc.Literal(", ") && sc.Number2(true, &f->day) &&
        sc.Literal("-") && sc.Name(kMonths, &f->month) && sc.Literal("-") &&
        sc.Fixed(2, false, &f->year) && sc.Literal(" ") &&
        sc.Clock(&f->hour, &f->min, &f->sec, &f->nsec) && sc.Literal(" ") && sc.Zone() &&
        sc.s.empty())) {
    return false;
  }
  f->year += f->year >= 69 ? 1900 : 2000;
  return true;
}

bool ParseANSIC(std::string_view text, Fields* f) {
  Scanner sc{text};
  int ignored = 0;
  return sc.Name(kShortDays, &ignored) && sc.Literal(" ") && sc.Name(kMonths, &f->month) &&
         sc.Literal(" ") && sc.Number2(false, &f->day) && sc.Literal(" ") &&
         sc.Clock(&f->hour, &f->min, &f->sec, &f->nsec) && sc.Literal(" ") &&
         sc.Fixed(4, true, &f->year) && sc.s.empty();
}

}  // namespace

Result<Time> ParseTime(std::string_view text) {
  for (auto parse : {ParseTimeFormat, ParseRFC850, ParseANSIC}) {
    Fields f;
    if (!parse(text, &f)) continue;
    f.month += 1;
    if (f.day < 1 || f.day > DaysIn(f.month, f.year)) continue;
    return Time::Date(f.year, f.month, f.day, f.hour, f.min, f.sec, f.nsec);
  }
  return Error("parsing time \"" + std::string(text) + "\": not an HTTP date");
}

}  // namespace base::http
