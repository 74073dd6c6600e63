// Plural categories of numbers by CLDR's cardinal and ordinal rules.
#pragma once

#include <string_view>

#include "kivo/i18n/cldr.h"

namespace kivo::i18n {

enum class Plural : int { zero = 0, one = 1, two = 2, few = 3, many = 4, other = 5 };

// "zero", "one", "two", "few", "many" or "other" (for any value out of range too).
std::string_view String(Plural p);

// The cardinal and ordinal categories of a number, by the rules of the locale's language (a
// regional or script rule where CLDR has one, so pt-PT differs from pt).
Plural PluralCategory(std::string_view locale, const Operands& o);
Plural OrdinalCategory(std::string_view locale, const Operands& o);

// The rule set of a normalised tag in one of the sorted rule tables: the tag, then shorter
// and shorter prefixes cut at "-"; 0 (always other) when none is listed.
enum class PluralKind { Cardinal, Ordinal };
int pluralRuleOf(PluralKind kind, std::string_view tag);

}  // namespace kivo::i18n
