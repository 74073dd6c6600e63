// Plural categories: the locale's rule set comes from its cached key, the rules themselves are
// compiled from CLDR's rule texts into tables.cpp.
#include "kivo/i18n/plural.h"

#include "kivo/i18n/tables.h"

namespace kivo::i18n {

std::string_view String(Plural p) {
  switch (p) {
    case Plural::zero: return "zero";
    case Plural::one: return "one";
    case Plural::two: return "two";
    case Plural::few: return "few";
    case Plural::many: return "many";
    default: return "other";
  }
}

Plural PluralCategory(std::string_view locale, const Operands& o) {
  return tables::cardinalRule(keyOf(locale).cardinal, o);
}

Plural OrdinalCategory(std::string_view locale, const Operands& o) {
  return tables::ordinalRule(keyOf(locale).ordinal, o);
}

}  // namespace kivo::i18n
