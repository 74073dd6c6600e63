// The CLDR tables built into the program (generated into tables.cpp by tools/cldr/generate.py).
// Every list keyed by text is sorted in byte order so that lookups are binary searches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kivo/i18n/cldr.h"
#include "kivo/i18n/plural.h"

namespace kivo::i18n::tables {

struct PluralTag {
  std::string_view tag;
  uint8_t set;  // rule set; 0 is the set whose only category is other
};
extern const PluralTag kCardinalTags[];
extern const size_t kCardinalTagCount;
extern const PluralTag kOrdinalTags[];
extern const size_t kOrdinalTagCount;
// The compiled CLDR rules: the category of the operands under rule set `set`.
Plural cardinalRule(int set, const Operands& o);
Plural ordinalRule(int set, const Operands& o);

struct ParentLocale {
  std::string_view child;
  std::string_view parent;  // empty: the root
};
extern const ParentLocale kParentLocales[];
extern const size_t kParentLocaleCount;

struct WeekEntry {
  std::string_view region;
  uint8_t data;  // low 4 bits: first day (0 Sunday); high 4 bits: minimal days in week one
};
extern const WeekEntry kWeekData[];
extern const size_t kWeekDataCount;

struct HourEntry {
  std::string_view key;  // region, or language-region
  char hour;             // 'H' (24-hour) or 'h' (12-hour)
};
extern const HourEntry kHourPreferences[];
extern const size_t kHourPreferenceCount;

// Pairs of distinct languages whose speakers are well served by each other's texts.
struct LanguageMatch {
  std::string_view desired;
  std::string_view supported;
  uint8_t distance;
  bool oneway;  // only from desired to supported
};
extern const LanguageMatch kLanguageMatches[];
extern const size_t kLanguageMatchCount;

// Locale number data: record i has the tag kLocaleTags[i] (record 0 is the root, tag ""),
// the parent record kLocaleParents[i] and the values kLocaleValues[kLocaleStarts[i]] up to
// kLocaleValues[kLocaleStarts[i + 1]]; a record holds only what differs from its parent.
struct LocaleValue {
  uint16_t slot;
  uint16_t str;  // index into kLocaleStrings
};
extern const std::string_view kLocaleTags[];
extern const size_t kLocaleCount;
extern const uint16_t kLocaleParents[];
extern const uint16_t kLocaleStarts[];
extern const LocaleValue kLocaleValues[];
extern const std::string_view kLocaleStrings[];

// Slots of a locale record.
enum Slot : int {
  kSlotDigits = 191,  // then the eight symbols, the decimal and the percent pattern
  kSlotLatinDigits = 202,
  kSlotMinGrouping = 213,
  kSlotCount = 276,
};

}  // namespace kivo::i18n::tables
