// CLDR locale data: plural operands, the per-locale number records with their inheritance,
// and the regional conventions (first day of the week, hour cycle) of a locale.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::i18n {

// The CLDR plural operands of a decimal number's absolute value. A digit string longer than
// 18 digits is held as its last 18 digits plus 10^18: the value stays unequal to any small
// number while its remainders modulo 10, 100, 1000 and 10^6 stay right.
struct Operands {
  uint64_t I = 0;  // integer digits
  int V = 0;       // visible fraction digits, trailing zeros included
  int W = 0;       // visible fraction digits without trailing zeros
  uint64_t F = 0;  // fraction digits as an integer, trailing zeros included
  uint64_t T = 0;  // fraction digits as an integer, without trailing zeros
  int C = 0;       // compact exponent
  friend bool operator==(const Operands&, const Operands&) = default;
};

inline constexpr uint64_t kLargeMarker = 1000000000000000000ULL;  // 10^18

// The operands of a decimal text such as "1.50", "-3", ".5" or "1.2c3" (exponent 0 to 100).
// Fails with "i18n: %q is not a decimal number".
base::Result<Operands> parseOperands(std::string_view text);

// The value of a digit string: leading zeros ignored; beyond 18 digits, the last 18 plus 10^18.
uint64_t digitsValue(std::string_view digits);

// Regional settings of a locale.
struct Region {
  std::string Locale;
  int FirstWeekday = 1;  // 0 Sunday to 6 Saturday
  int HourCycle = 24;    // 12 or 24
};

// The first day of the week (0 Sunday to 6 Saturday) and the preferred hour cycle (12 or 24)
// of a locale, honouring the "fw" and "hc" keys of its Unicode extension.
int FirstWeekday(std::string_view locale);
int HourCycle(std::string_view locale);

// What a locale string resolves to; made once per distinct string and kept for the process.
struct localeKey {
  int data = 0;            // index of the locale's number record
  uint8_t hourCycle = 0;   // 'K', 'h', 'H', 'k' from the extension, or 0
  int firstDay = -1;       // from the extension, or -1
  bool latn = false;       // the extension asks for Latin digits
  std::string region;      // given or likely; may be empty
  std::string lang;        // base language
  uint8_t cardinal = 0;    // plural rule sets of the locale
  uint8_t ordinal = 0;
  uint8_t pseudo = 0;      // 1 for en-XA, 2 for ar-XB
};
const localeKey& keyOf(std::string_view locale);
localeKey makeKey(std::string_view locale);
// Applies the keys of a "u" extension text ("u-fw-mon-hc-h12") to a key.
void readUnicodeExtension(std::string_view extension, localeKey& key);
// The first weekday byte of a region (low 4 bits), the entry of "001" for unknown regions.
int weekData(std::string_view region);
// The preferred hour letter for a language and region ('H' or 'h').
char preferredHour(std::string_view lang, std::string_view region);

struct numberSystems;  // number.h

// One locale's record with every slot resolved through its ancestors; built on first use.
struct localeData {
  int index = 0;
  std::string_view tag;  // "" for the root
  std::array<std::string_view, 276> v;
  mutable std::once_flag numOnce;
  mutable const numberSystems* num = nullptr;
};
// The record at index 0 (the root) to localeCount() - 1.
const localeData& dataAt(int index);
int localeCount();
// The index of the record of a tag, or -1.
int localeIndex(std::string_view tag);

}  // namespace kivo::i18n
