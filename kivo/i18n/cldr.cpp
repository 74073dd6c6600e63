// CLDR locale data: operands, locale keys and records, week and hour data.
#include "kivo/i18n/cldr.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "base/strings.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "kivo/i18n/languages.h"
#include "kivo/i18n/plural.h"
#include "base/strconv.h"
#include "kivo/i18n/tables.h"

namespace kivo::i18n {
namespace {

// True for an empty string as well; parseOperands relies on that for numbers without a fraction or
// without an integer part.
bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Binary search for an exact key. The table must be sorted by that key in byte order; a missing
// key gives nullptr.
template <class Entry, class Key>
const Entry* findSorted(const Entry* begin, size_t n, std::string_view key, Key keyOfEntry) {
  const Entry* end = begin + n;
  const Entry* it = std::lower_bound(
      begin, end, key, [&](const Entry& e, std::string_view k) { return keyOfEntry(e) < k; });
  return it != end && keyOfEntry(*it) == key ? it : nullptr;
}

// Together with std::equal_to<> this lets a map with string keys be searched by string_view
// without an allocation.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

}  // namespace

// ---- operands ------------------------------------------------------------------------------

uint64_t digitsValue(std::string_view digits) {
  // Leading zeros go first so that they do not count towards the 18 digits.
  size_t i = 0;
  while (i < digits.size() && digits[i] == '0') i++;
  digits.remove_prefix(i);
  // Eighteen digits fit in a uint64_t. A longer number keeps its last 18 and gets kLargeMarker
  // added: 1234567890123456789 becomes 234567890123456789 plus the marker. No digits give 0.
  bool large = digits.size() > 18;
  if (large) digits = digits.substr(digits.size() - 18);
  uint64_t v = 0;
  for (char c : digits) v = v * 10 + static_cast<uint64_t>(c - '0');
  return large ? v + kLargeMarker : v;
}

// Splits a decimal text into plural operands, keeping trailing zeros: "1.50" gives I=1, V=2, F=50,
// W=1, T=5. The work is done on the digit strings, since a floating-point value would lose those
// zeros.
base::Result<Operands> parseOperands(std::string_view text) {
  auto fail = [&] { return base::Error(fmt::format("i18n: {} is not a decimal number", base::strconv::Quote(text))); };
  std::string_view s = base::strings::TrimSpace(text);
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int exp = 0;
  if (size_t e = s.find_first_of("ceCE"); e != std::string_view::npos) {
    std::string_view es = s.substr(e + 1);
    // Digits only, so "1e-3" is refused. The limits of three digits and 100 keep stoi from
    // throwing and bound the zeros appended below.
    if (es.empty() || es.size() > 3 || !allDigits(es)) return fail();
    exp = std::stoi(std::string(es));
    if (exp > 100) return fail();
    s = s.substr(0, e);
  }
  std::string_view intPart = s, frac;
  bool dot = false;
  // Splits at the first dot; a second one ends up in frac and fails the digit check.
  if (size_t d = s.find('.'); d != std::string_view::npos) {
    intPart = s.substr(0, d);
    frac = s.substr(d + 1);
    dot = true;
  }
  // ".5" is accepted, while "5." and an empty text are not.
  if (dot ? frac.empty() : intPart.empty()) return fail();
  if (!allDigits(intPart) || !allDigits(frac)) return fail();
  std::string i(intPart), f(frac);
  if (exp > 0) {
    size_t move = std::min<size_t>(static_cast<size_t>(exp), f.size());
    i.append(f, 0, move);
    f.erase(0, move);
    i.append(static_cast<size_t>(exp) - move, '0');
  }
  Operands o;
  o.I = digitsValue(i);
  o.V = static_cast<int>(f.size());
  o.F = digitsValue(f);
  // W and T leave out trailing zeros: "50" becomes "5", and "00" becomes empty with both at 0.
  size_t w = f.find_last_not_of('0');
  std::string_view t = w == std::string::npos ? std::string_view() : std::string_view(f).substr(0, w + 1);
  o.W = static_cast<int>(t.size());
  o.T = digitsValue(t);
  o.C = exp;
  return o;
}

// ---- plural rule lookup ----------------------------------------------------------------------

int pluralRuleOf(PluralKind kind, std::string_view tag) {
  const tables::PluralTag* table =
      kind == PluralKind::Cardinal ? tables::kCardinalTags : tables::kOrdinalTags;
  size_t n = kind == PluralKind::Cardinal ? tables::kCardinalTagCount : tables::kOrdinalTagCount;
  // Tries the full tag, then drops the last subtag each time, so a regional entry wins over its
  // language's. Rule set 0 is the answer when nothing matches.
  while (!tag.empty()) {
    if (auto* e = findSorted(table, n, tag, [](const tables::PluralTag& p) { return p.tag; })) {
      return e->set;
    }
    size_t dash = tag.rfind('-');
    if (dash == std::string_view::npos) break;
    tag = tag.substr(0, dash);
  }
  return 0;
}

// ---- locale records --------------------------------------------------------------------------

int localeCount() { return static_cast<int>(tables::kLocaleCount); }

// Finds exact tags only; makeKey walks the parent chain. The root is outside the search, so an
// empty tag gives -1 and a hit is at least 1.
int localeIndex(std::string_view tag) {
  // Record 0 is the root with the empty tag; the others are sorted.
  const std::string_view* begin = tables::kLocaleTags + 1;
  const std::string_view* end = tables::kLocaleTags + tables::kLocaleCount;
  const std::string_view* it = std::lower_bound(begin, end, tag);
  // Measured from the start of the table, not from begin, so that the root keeps index 0.
  return it != end && *it == tag ? static_cast<int>(it - tables::kLocaleTags) : -1;
}

const localeData& dataAt(int index) {
  // Kept for the life of the process, never destroyed: a record handed out stays valid while
  // other threads still format during exit, and the records stay reachable from here.
  static auto* const records = new std::atomic<const localeData*>[tables::kLocaleCount]();
  // An index must come from the locale table; anything else ends the process instead of reading
  // past the arrays.
  if (index < 0 || index >= localeCount()) {
    base::Fatal(fmt::format("i18n: locale record {} out of range", index));
  }
  // The acquire pairs with the exchange below, so a thread that sees the pointer also sees the
  // finished record.
  if (const localeData* d = records[index].load(std::memory_order_acquire)) return *d;
  auto d = std::make_unique<localeData>();
  d->index = index;
  d->tag = tables::kLocaleTags[index];
  // The nearest locale's value wins: walk from the locale up to the root.
  for (int i = index;; i = tables::kLocaleParents[i]) {
    // Values of locale i run up to the start of locale i + 1, so the starts table needs one entry
    // more than there are locales. A slot is filled only while empty, which also means that an
    // empty value inherits the parent's.
    for (int r = tables::kLocaleStarts[i]; r < tables::kLocaleStarts[i + 1]; r++) {
      const auto& val = tables::kLocaleValues[r];
      if (d->v[val.slot].empty()) d->v[val.slot] = tables::kLocaleStrings[val.str];
    }
    // The walk ends only at index 0, so the parents of each record must lead to the root.
    if (i == 0) break;
  }
  const localeData* expected = nullptr;
  // Threads may build the same record at once. The first to store it wins; another drops its own
  // copy and returns the stored one, so all share one address.
  if (records[index].compare_exchange_strong(expected, d.get(), std::memory_order_acq_rel)) {
    return *d.release();
  }
  return *expected;
}

// ---- locale keys -----------------------------------------------------------------------------

void readUnicodeExtension(std::string_view ext, localeKey& key) {
  // Example: "u-fw-mon-hc-h23" sets firstDay to 1 and hourCycle to 'H'.
  std::vector<std::string_view> subtags;
  for (size_t pos = 0;;) {
    size_t end = ext.find('-', pos);
    subtags.push_back(ext.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  static constexpr std::string_view kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  // Starts behind the leading subtag and stops before the last, as a key there has no value.
  // Values are longer than two characters, so the length test passes over them.
  for (size_t i = 1; i + 1 < subtags.size(); i++) {
    std::string_view k = subtags[i], v = subtags[i + 1];
    if (k.size() != 2) continue;
    if (k == "fw") {
      // An unknown day leaves firstDay as it was, so the region still decides.
      for (int d = 0; d < 7; d++) {
        if (kDays[d] == v) key.firstDay = d;
      }
    } else if (k == "hc") {
      // The letters are those of CLDR patterns: K counts 0-11, h 1-12, H 0-23 and k 1-24.
      if (v == "h11") key.hourCycle = 'K';
      else if (v == "h12") key.hourCycle = 'h';
      else if (v == "h23") key.hourCycle = 'H';
      else if (v == "h24") key.hourCycle = 'k';
    } else if (k == "nu") {
      key.latn = v == "latn";
    }
  }
}

localeKey makeKey(std::string_view locale) {
  localeKey key;
  auto tag = parse(locale);
  if (tag) {
    std::string plain = stripExtensions(tag->text);
    // Plural rules are taken from the tag as requested, before a pseudo locale is swapped for
    // English below.
    key.cardinal = static_cast<uint8_t>(pluralRuleOf(PluralKind::Cardinal, plain));
    key.ordinal = static_cast<uint8_t>(pluralRuleOf(PluralKind::Ordinal, plain));
    if (plain == "en-XA") key.pseudo = 1;
    if (plain == "ar-XB") key.pseudo = 2;
    if (!tag->extension.empty()) readUnicodeExtension(tag->extension, key);
    // Pseudo-locales use the English record; their extension settings stay.
    if (key.pseudo) tag = parse("en");
  }
  std::string lookup = tag ? stripExtensions(tag->text) : std::string("en");
  std::vector<std::string> candidates;
  if (tag) {
    key.lang = tag->language;
    // Fills in a region the tag lacks, DE for "de" for instance, because week and hour data go by
    // region.
    Likely likely = likelySubtags(*tag);
    key.region = likely.region;
    // A region whose script differs from the language's usual one (zh-TW, sr-ME) is searched
    // in that script first, so zh-TW finds zh-Hant-TW's data rather than zh's.
    if (std::string scripted = likelyScriptTag(*tag); !scripted.empty()) {
      candidates.push_back(std::move(scripted));
    }
  } else {
    key.lang = "en";
  }
  candidates.push_back(lookup);
  key.data = -1;
  // The first record found on a chain wins. The test for i > 0 skips both a missing tag (-1) and
  // the root.
  for (const auto& c : candidates) {
    for (const auto& t : chain(c)) {
      if (int i = localeIndex(t); i > 0) {
        key.data = i;
        break;
      }
    }
    if (key.data > 0) break;
  }
  // A language without a record uses English data and hour preferences but keeps its own region.
  if (key.data < 0) {
    key.data = localeIndex("en");
    key.lang = "en";
  }
  return key;
}

const localeKey& keyOf(std::string_view locale) {
  static std::shared_mutex mu;
  static std::unordered_map<std::string, std::unique_ptr<const localeKey>, StringHash,
                            std::equal_to<>>
      keys;
  {
    // Known locales need only the shared lock, so formatting threads do not block each other.
    std::shared_lock lock(mu);
    if (auto it = keys.find(locale); it != keys.end()) return *it->second;
  }
  // Built without the lock. If another thread was faster, try_emplace keeps its entry and this one
  // is dropped. Entries are not removed, so the returned reference stays valid.
  auto made = std::make_unique<const localeKey>(makeKey(locale));
  std::unique_lock lock(mu);
  auto [it, inserted] = keys.try_emplace(std::string(locale), std::move(made));
  return *it->second;
}

// ---- regional conventions --------------------------------------------------------------------

int weekData(std::string_view region) {
  auto key = [](const tables::WeekEntry& e) { return e.region; };
  const auto* e = findSorted(tables::kWeekData, tables::kWeekDataCount, region, key);
  // Regions without an entry use "001", the world; that entry must exist, as the result is
  // dereferenced unchecked.
  if (!e) e = findSorted(tables::kWeekData, tables::kWeekDataCount, "001", key);
  // The low four bits hold the first day of the week, counted from Sunday as 0.
  return e->data & 0x0F;
}

char preferredHour(std::string_view lang, std::string_view region) {
  auto key = [](const tables::HourEntry& e) { return e.key; };
  std::string both = std::string(lang) + "-" + std::string(region);
  // From specific to general: language with region, such as "fr-CA", then the region, then the
  // world.
  for (std::string_view k : {std::string_view(both), region, std::string_view("001")}) {
    if (const auto* e = findSorted(tables::kHourPreferences, tables::kHourPreferenceCount, k, key)) {
      return e->hour;
    }
  }
  return 'H';
}

int FirstWeekday(std::string_view locale) {
  const localeKey& key = keyOf(locale);
  // An "fw" setting in the tag beats the region; a negative value means there was none.
  if (key.firstDay >= 0) return key.firstDay;
  return weekData(key.region.empty() ? std::string_view("001") : std::string_view(key.region));
}

int HourCycle(std::string_view locale) {
  const localeKey& key = keyOf(locale);
  char h = static_cast<char>(key.hourCycle);
  // Without an "hc" setting the hour style comes from language and region, so "en-US-u-hc-h23"
  // gives 24 whatever the table holds for en-US.
  if (h == 0) h = preferredHour(key.lang, key.region.empty() ? std::string_view("001") : std::string_view(key.region));
  return h == 'h' || h == 'K' ? 12 : 24;
}

}  // namespace kivo::i18n
