// Number formatting with CLDR decimal and percent patterns. Numbers are given as decimal text
// and rounded on their digits, never through binary floating point, so values keep every
// digit they were given.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "kivo/i18n/cldr.h"

namespace kivo::i18n {

struct NumberOptions {
  bool Percent = false;  // percent pattern, value multiplied by 100
  bool Integer = false;  // no fraction digits
  int MinFractionDigits = 0;
  int MaxFractionDigits = 0;
  int MinIntegerDigits = 0;
  bool NoGrouping = false;
  bool HalfEven = false;  // round half to even instead of half up
  friend bool operator==(const NumberOptions&, const NumberOptions&) = default;
};

// A CLDR number pattern such as "#,##0.###" or "#,##0 %" with its affixes resolved against a
// numbering system's symbols.
struct numberPattern {
  std::string prefix, suffix;
  std::string negPrefix, negSuffix;
  int primary = 0;    // size of the group nearest the decimal point; 0: no grouping
  int secondary = 0;  // size of the other groups
  int minInt = 0;
  int minFrac = 0, maxFrac = 0;
};

// One numbering system of a locale: digits, symbols and patterns.
struct numberSystem {
  std::array<std::string, 10> digits;
  bool latin = true;
  std::string decimalSep, group, minus, plus, percentSign, exponential, infinity, nan;
  int minGrouping = 1;
  numberPattern decimal, percent;

  // Appends integer digits (ASCII), zero-padded to minInt, grouped by `pat` when asked.
  void writeInteger(std::string& out, std::string_view digits, int minInt, bool grouping,
                    const numberPattern& pat) const;
  // Appends ASCII digits in this system's digits.
  void writeDigits(std::string& out, std::string_view digits) const;
};

// The default and the Latin numbering system of a locale record.
struct numberSystems {
  numberSystem def, latn;
};
const numberSystem& numbers(const localeData& d, bool latn);

numberPattern parseNumberPattern(std::string_view pattern, const numberSystem& sys);

// Rounds the fraction digits `frac` of the integer digits `integer` to at most `max` digits:
// half up, or half to even. Both are ASCII digit strings; a carry may lengthen `integer`.
void roundDigits(std::string& integer, std::string& frac, int max, bool halfEven);

class NumberFormatter {
 public:
  // Formats a decimal text: an optional "-" or "+", ASCII digits, optionally "." and digits.
  std::string formatDecimal(std::string_view text) const;
  // Formats a value without digits, NaN or an infinity, with the locale's symbol for it and
  // the pattern's affixes (the negative ones for minus infinity).
  std::string formatNonFinite(double f) const;

  const numberSystem* sys = nullptr;
  const numberPattern* pat = nullptr;
  NumberOptions o;
  int min = 0, max = 0;  // effective fraction digits
};

// The formatter of a locale and options, from a process-wide cache. Never fails: a locale
// that is not known formats as English.
NumberFormatter NewNumberFormatter(std::string_view locale, const NumberOptions& options);

}  // namespace kivo::i18n
