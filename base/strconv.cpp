// Go-compatible number formatting, parsing and quoting.
//
// Float formatting works in two steps, as Go's does: std::to_chars produces correctly rounded
// decimal digits (shortest, or a fixed count), which are read into a digit string with the
// position of the decimal point; Go's layout rules then print those digits. Keeping the
// layout ours means 'g', the exponent form and zero padding match Go exactly, while the hard
// part, rounding, stays with the standard library.
#include "base/strconv.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/unicode.h"
#include "base/utf8.h"

namespace base::strconv {

// ParseUintCore returns these bare and NumError wraps them with the function's name and the input,
// so ParseIntNamed can test for ErrRange before it builds its own error.
const Error ErrSyntax = Error::Sentinel("invalid syntax");
const Error ErrRange = Error::Sentinel("value out of range");

// ---- Quote ----

bool IsPrint(char32_t r) {
  // The ASCII space belongs to none of the classes tested below, so it needs its own case; other
  // spaces, such as U+00A0, get none and Quote escapes them.
  if (r == ' ') return true;
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return false;
  return unicode::IsLetter(r) || unicode::IsMark(r) || unicode::IsNumber(r) ||
         unicode::IsPunct(r) || unicode::IsSymbol(r);
}

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Writes exactly `digits` digits, highest first, keeping leading zeros: 0x85 in four digits gives
// 0085.
void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kLowerHex[(v >> shift) & 0xF]);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    // A genuine U+FFFD takes three bytes, so this rune with size 1 means a byte that is not valid
    // UTF-8. It is written by value and skipped alone, and decoding resumes at the next byte.
    if (d.size == 1 && d.rune == utf8::kRuneError) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    char32_t r = d.rune;
    i += static_cast<size_t>(d.size);
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
      continue;
    }
    if (IsPrint(r)) {
      // i already stands past the rune, so the slice begins d.size bytes back.
      out.append(s.substr(i - static_cast<size_t>(d.size), static_cast<size_t>(d.size)));
      continue;
    }
    // Each continue here goes on to the next rune of the outer loop; only runes without a short
    // escape reach the hexadecimal forms below.
    switch (r) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (r < ' ' || r == 0x7F) {
      out += "\\x";
      AppendHex(out, r, 2);
    } else if (r < 0x10000) {
      out += "\\u";
      AppendHex(out, r, 4);
    } else {
      out += "\\U";
      AppendHex(out, r, 8);
    }
  }
  out.push_back('"');
  return out;
}

// ---- FormatFloat ----

namespace {

// A decimal value 0.d[0]d[1]... × 10^dp, without leading or trailing zeros; zero has no
// digits and dp 0.
struct Digits {
  // 1250 is held as "125" with dp 4.
  std::string d;
  int dp = 0;
  int nd() const { return static_cast<int>(d.size()); }
};

// Reads the digits out of to_chars output such as "-1.25e+03", "0.00125" or "125".
Digits ReadDigits(std::string_view text) {
  Digits out;
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  int point = -1;
  int exp = 0;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      point = static_cast<int>(out.d.size());
    } else if (c >= '0' && c <= '9') {
      out.d.push_back(c);
    } else {
      break;
    }
  }
  if (i < text.size()) {  // 'e' and a signed exponent
    std::string_view e = text.substr(i + 1);
    bool neg = !e.empty() && e[0] == '-';
    // from_chars accepts no leading '+', so the sign is removed here and applied by hand.
    if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
    std::from_chars(e.data(), e.data() + e.size(), exp);
    if (neg) exp = -exp;
  }
  // Without a point, all digits stand before it. "1.25e+03" has one digit before its point and
  // exponent 3, so dp is 4: 0.125 × 10^4.
  out.dp = (point < 0 ? out.nd() : point) + exp;
  size_t lead = out.d.find_first_not_of('0');
  if (lead == std::string::npos) return Digits{};
  out.d.erase(0, lead);
  // Each leading zero dropped lowers dp by one: "0.00125" starts as 000125 with dp 1 and ends as
  // 125 with dp -2. Trailing zeros go without touching dp.
  out.dp -= static_cast<int>(lead);
  out.d.erase(out.d.find_last_not_of('0') + 1);
  return out;
}

// A negative precision asks for the fewest digits that read back as the same F, so the type
// matters: 0.1f gives the single digit 1 as a float, but 10000000149011612 once widened to double.
template <class F>
Digits ToDigits(F v, std::chars_format format, int precision) {
  char buf[1100];  // enough for 'f' of the largest double with a large precision
  std::to_chars_result r = precision < 0 ? std::to_chars(buf, buf + sizeof buf, v, format)
                                         : std::to_chars(buf, buf + sizeof buf, v, format, precision);
  if (r.ec != std::errc()) Fatal("base: to_chars failed");
  return ReadDigits(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// Prints one digit, then prec more, padded with zeros: 125 with dp 4 and prec 3 gives 1.250e+03.
// Digits past prec are cut, not rounded, so the caller must have had them rounded by ToDigits.
void FormatE(std::string& out, const Digits& d, int prec, char e) {
  out.push_back(d.nd() ? d.d[0] : '0');
  if (prec > 0) {
    out.push_back('.');
    int i = 1;
    int m = std::min(d.nd(), prec + 1);
    if (i < m) {
      out.append(d.d, static_cast<size_t>(i), static_cast<size_t>(m - i));
      i = m;
    }
    for (; i <= prec; ++i) out.push_back('0');
  }
  out.push_back(e);
  // Digits stands for 0.d × 10^dp, while this form has one digit before the point, so the exponent
  // is one less than dp. It is printed with at least two digits, and three are enough for a
  // double.
  int exp = d.nd() ? d.dp - 1 : 0;
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp >= 100) out.push_back(static_cast<char>('0' + exp / 100));
  out.push_back(static_cast<char>('0' + exp / 10 % 10));
  out.push_back(static_cast<char>('0' + exp % 10));
}

// Places on either side of the point that d does not cover are filled with zeros: 125 with dp 5
// and prec 0 prints 12500.
void FormatF(std::string& out, const Digits& d, int prec) {
  if (d.dp > 0) {
    int m = std::min(d.nd(), d.dp);
    out.append(d.d, 0, static_cast<size_t>(m));
    for (; m < d.dp; ++m) out.push_back('0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) {
      // j is the index in d of the i-th decimal. For 125 with dp -2 and prec 5 it runs from -2 to
      // 2, which prints 0.00125.
      int j = d.dp + i - 1;
      out.push_back(0 <= j && j < d.nd() ? d.d[static_cast<size_t>(j)] : '0');
    }
  }
}

}  // namespace

// Takes the sign off, gets the magnitude's digits from ToDigits already rounded for the format,
// then only lays them out. An unknown format or bit size ends the program.
std::string FormatFloat(double v, char format, int prec, int bit_size) {
  if (bit_size != 32 && bit_size != 64) Fatal("base: FormatFloat with bit size " + std::to_string(bit_size));
  if (format != 'f' && format != 'e' && format != 'E' && format != 'g' && format != 'G') {
    Fatal(std::string("base: FormatFloat with format ") + format);
  }
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (bit_size == 32) v = static_cast<double>(static_cast<float>(v));
  std::string out;
  // signbit, unlike v < 0, also catches negative zero, which prints with its sign.
  if (std::signbit(v)) out.push_back('-');
  double mag = std::fabs(v);

  const bool shortest = prec < 0;
  Digits d;
  if (shortest) {
    d = bit_size == 32 ? ToDigits(static_cast<float>(mag), std::chars_format::scientific, -1)
                       : ToDigits(mag, std::chars_format::scientific, -1);
    // With the shortest digits, prec becomes what it takes to print them all: 1.25 needs two
    // decimals in either form, while 1250 (three digits, dp 4) needs none for 'f'.
    switch (format) {
      case 'e': case 'E': prec = std::max(d.nd() - 1, 0); break;
      case 'f': prec = std::max(d.nd() - d.dp, 0); break;
      default: prec = d.nd(); break;
    }
  } else if (format == 'f') {
    d = ToDigits(mag, std::chars_format::fixed, prec);
  } else if (format == 'e' || format == 'E') {
    d = ToDigits(mag, std::chars_format::scientific, prec);
  } else {
    // 'g' counts significant digits and needs at least one; to_chars counts those after the first,
    // hence prec - 1 below.
    if (prec == 0) prec = 1;
    d = ToDigits(mag, std::chars_format::scientific, prec - 1);
  }

  switch (format) {
    case 'e': case 'E':
      FormatE(out, d, prec, format);
      break;
    case 'f':
      FormatF(out, d, prec);
      break;
    default: {
      int eprec = prec;
      if (eprec > d.nd() && d.nd() >= d.dp) eprec = d.nd();
      // Shortest output switches to the exponent form as %g does at its default precision.
      if (shortest) eprec = 6;
      int exp = d.dp - 1;
      // For shortest output, 100000 has exp 5 and prints in full, while 1000000 has exp 6 and
      // prints as 1e+06.
      if (exp < -4 || exp >= eprec) {
        if (prec > d.nd()) prec = d.nd();
        FormatE(out, d, prec - 1, format == 'g' ? 'e' : 'E');
      } else {
        // Trailing zeros, which ReadDigits removed, are not put back: 1234.5 at precision 6 has
        // five digits and dp 4, so it gets one decimal. 100 has fewer digits than dp, and max
        // turns that into no decimals.
        if (prec > d.dp) prec = d.nd();
        FormatF(out, d, std::max(prec - d.dp, 0));
      }
    }
  }
  return out;
}

std::string FormatUint(uint64_t v, int base) {
  if (base < 2 || base > 36) Fatal("base: FormatInt with base " + std::to_string(base));
  // Base 2 gives the longest output, 64 digits; the length comes from r.ptr, so no terminator is
  // needed.
  char buf[65];
  auto r = std::to_chars(buf, buf + sizeof buf, v, base);
  return std::string(buf, r.ptr);
}

std::string FormatInt(int64_t v, int base) {
  if (v >= 0) return FormatUint(static_cast<uint64_t>(v), base);
  // The negation is done unsigned because the lowest int64_t has no positive counterpart; here it
  // yields 2^63 without overflow.
  return "-" + FormatUint(0 - static_cast<uint64_t>(v), base);
}

// ---- Parsing ----

namespace {

// Reads like: strconv.Atoi: parsing "12x": invalid syntax. Quote escapes control characters and
// stray bytes of the input.
Error NumError(std::string_view func, std::string_view num, const Error& reason) {
  return Error::Wrapping("strconv." + std::string(func) + ": parsing " + Quote(num) + ": " + reason.Text(),
                         reason);
}

// Sets the bit that separates ASCII cases. Other characters change too ('[' becomes '{'), so
// compare the result with letters only: nothing but a letter can turn into one.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// Whether the underscores of s (a number with optional sign and base prefix) only ever
// separate digits, as Go's literal syntax allows.
bool UnderscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, so "0x_1f" passes while "_1", "1__2" and "1_" do not.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// On ErrRange, value holds the largest number the bit size allows; with other reasons it is 0.
struct UintParse {
  uint64_t value = 0;
  std::optional<Error> reason;  // ErrSyntax, ErrRange, or a base or bit-size complaint
};

UintParse ParseUintCore(std::string_view s, int base, int bit_size) {
  if (s.empty()) return {0, ErrSyntax};
  const bool base0 = base == 0;
  const std::string_view s0 = s;
  if (base == 0) {
    base = 10;
    if (s[0] == '0') {
      // A prefix needs a digit or more after it. A bare "0x" falls through to octal, where 'x' is
      // refused as a digit; a lone "0" leaves nothing to read and gives 0.
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    return {0, Error("invalid base " + std::to_string(base))};
  }
  if (bit_size == 0) {
    bit_size = 64;
  } else if (bit_size < 0 || bit_size > 64) {
    return {0, Error("invalid bit size " + std::to_string(bit_size))};
  }
  // Shifting a 64-bit value by 64 is undefined, so the full width has its own case; 8 bits give
  // 255.
  const uint64_t max_value = bit_size == 64 ? std::numeric_limits<uint64_t>::max()
                                            : (uint64_t{1} << bit_size) - 1;
  // The smallest n whose product with the base no longer fits 64 bits: 1844674407370955162 for
  // base 10.
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / static_cast<uint64_t>(base) + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    int digit;
    if (c == '_' && base0) {
      // Only noted here; their placement is judged after the loop on s0, which still has the
      // prefix.
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      digit = Lower(c) - 'a' + 10;
    } else {
      return {0, ErrSyntax};
    }
    if (digit >= base) return {0, ErrSyntax};
    if (n >= cutoff) return {max_value, ErrRange};
    n *= static_cast<uint64_t>(base);
    uint64_t n1 = n + static_cast<uint64_t>(digit);
    // The product fits by now, but adding the digit can still wrap around, which shows as a sum
    // below n.
    if (n1 < n || n1 > max_value) return {max_value, ErrRange};
    n = n1;
  }
  if (underscores && !UnderscoreOK(s0)) return {0, ErrSyntax};
  return {n, std::nullopt};
}

Result<int64_t> ParseIntNamed(std::string_view func, std::string_view s, int base, int bit_size) {
  if (s.empty()) return NumError(func, s, ErrSyntax);
  std::string_view body = s;
  bool neg = false;
  if (body[0] == '+' || body[0] == '-') {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  UintParse u = ParseUintCore(body, base, bit_size);
  // Must come before the shift below: a bad bit size returns here, so bit_size - 1 is between 0
  // and 63.
  if (u.reason && !u.reason->Is(ErrRange)) return NumError(func, s, *u.reason);
  if (bit_size == 0) bit_size = 64;
  const uint64_t cutoff = uint64_t{1} << (bit_size - 1);
  // The negative side reaches one further: with 8 bits the cutoff is 128, so 127 and -128 pass
  // while 128 is out of range.
  if (u.reason || (!neg && u.value >= cutoff) || (neg && u.value > cutoff)) {
    return NumError(func, s, ErrRange);
  }
  return neg ? static_cast<int64_t>(0 - u.value) : static_cast<int64_t>(u.value);
}

}  // namespace

Result<uint64_t> ParseUint(std::string_view s, int base, int bit_size) {
  UintParse u = ParseUintCore(s, base, bit_size);
  if (u.reason) return NumError("ParseUint", s, *u.reason);
  return u.value;
}

Result<int64_t> ParseInt(std::string_view s, int base, int bit_size) {
  return ParseIntNamed("ParseInt", s, base, bit_size);
}

// Base 10 is fixed, so prefixes and underscores are refused and "010" is ten.
Result<int64_t> Atoi(std::string_view s) { return ParseIntNamed("Atoi", s, 10, 0); }

namespace {

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Checks the float syntax (sign removed, underscores removed) and returns the power of the
// base (10 or 2) of the leading significant digit, to tell an overflow from an underflow.
// Returns false for bad syntax.
bool CheckFloatSyntax(std::string_view s, bool hex, long long* magnitude) {
  // 'e' is itself a hexadecimal digit, so a hexadecimal exponent is marked with 'p'.
  const char exp_char = hex ? 'p' : 'e';
  size_t i = 0;
  bool saw_digits = false, saw_point = false;
  // The first non-zero digit: its index among the integer digits, or among the fraction's.
  long long first_int = -1, first_frac = -1;
  long long int_digits = 0, frac_digits = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    bool digit = (c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f');
    if (c == '.') {
      if (saw_point) return false;
      saw_point = true;
      continue;
    }
    if (!digit) break;
    saw_digits = true;
    // Zeros before the first significant digit say nothing about size, so only its position is
    // kept: index 0 of four integer digits for 1234.5, index 2 of the fraction for 0.00125.
    bool first = c != '0' && first_int < 0 && first_frac < 0;
    if (!saw_point) {
      if (first) first_int = int_digits;
      ++int_digits;
    } else {
      if (first) first_frac = frac_digits;
      ++frac_digits;
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (!saw_digits) return false;
  long long exp = 0;
  if (i < s.size()) {
    if (Lower(s[i]) != exp_char) return false;
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      neg = s[i] == '-';
      ++i;
    }
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      // Later digits are still checked but no longer added, so a very long exponent cannot
      // overflow and stays huge enough to settle the direction.
      if (exp < 100000000) exp = exp * 10 + (s[i] - '0');
    }
    if (neg) exp = -exp;
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs a 'p' exponent
  }
  // The value is about 0.d × base^order.
  long long order = first_int >= 0 ? int_digits - first_int : first_frac >= 0 ? -first_frac : 0;
  *magnitude = order * (hex ? 4 : 1) + exp;
  return true;
}

}  // namespace

Result<double> ParseFloat(std::string_view s, int bit_size) {
  auto syntax = [&] { return NumError("ParseFloat", s, ErrSyntax); };
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualFoldASCII(body, "inf") || EqualFoldASCII(body, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // Compared with s, not body, so a signed "nan" is refused.
  if (EqualFoldASCII(s, "nan")) return std::numeric_limits<double>::quiet_NaN();

  bool hex = body.size() >= 2 && body[0] == '0' && Lower(body[1]) == 'x';
  std::string clean;
  if (body.find('_') != std::string_view::npos) {
    if (!UnderscoreOK(s)) return syntax();
    for (char c : body) {
      if (c != '_') clean.push_back(c);
    }
    // body now points into clean, which therefore has to live until the end of the function;
    // errors still quote s as given.
    body = clean;
  }
  // from_chars reads hexadecimal floats without the 0x prefix.
  if (hex) body.remove_prefix(2);
  long long magnitude = 0;
  // Runs before from_chars, which would itself accept a second minus sign or forms of "nan" and
  // "inf".
  if (!CheckFloatSyntax(body, hex, &magnitude)) return syntax();

  const auto format = hex ? std::chars_format::hex : std::chars_format::general;
  double value;
  std::from_chars_result r;
  if (bit_size == 32) {
    float f;
    r = std::from_chars(body.data(), body.data() + body.size(), f, format);
    value = f;
  } else {
    r = std::from_chars(body.data(), body.data() + body.size(), value, format);
  }
  // from_chars reports overflow and underflow alike, so magnitude decides: "1e400" gives 401 and
  // is an error, "1e-400" gives -399 and becomes zero, keeping its sign.
  if (r.ec == std::errc::result_out_of_range) {
    if (magnitude > 0) return NumError("ParseFloat", s, ErrRange);
    value = 0;  // too small to represent: reads as zero
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return syntax();
  }
  return neg ? -value : value;
}

}  // namespace base::strconv
