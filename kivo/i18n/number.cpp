// Number formatting: number systems of locale records, CLDR patterns, rounding on digits.
#include "kivo/i18n/number.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "base/utf8.h"
#include "kivo/i18n/tables.h"

namespace kivo::i18n {
namespace {

bool isNumberChar(char c) { return c == '#' || c == '0' || c == ',' || c == '.' || c == '@'; }

// Removes the pattern's quoting and puts in the system's own signs. A doubled apostrophe gives one
// literal apostrophe inside or outside quotes, and a quoted sign is copied as it stands instead of
// being replaced.
std::string affix(std::string_view s, const numberSystem& sys) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '\'') {
      if (i + 1 < s.size() && s[i + 1] == '\'') {
        out.push_back('\'');
        i++;
      } else {
        quoted = !quoted;
      }
      continue;
    }
    if (!quoted && c == '%') out.append(sys.percentSign);
    else if (!quoted && c == '-') out.append(sys.minus);
    else if (!quoted && c == '+') out.append(sys.plus);
    else out.push_back(c);
  }
  return out;
}

struct Affixes {
  std::string prefix, suffix;
  std::string_view number;
};

// The number part runs from the first to the last unquoted number character, so "'#'#,##0.00"
// gives the prefix "#" and the number "#,##0.00". A doubled apostrophe flips the flag twice and so
// changes nothing. The affixes are copies, but number is a view into the pattern and must not
// outlive it.
Affixes splitAffixes(std::string_view s, const numberSystem& sys) {
  size_t first = std::string_view::npos, last = 0;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\'') {
      quoted = !quoted;
    } else if (!quoted && isNumberChar(s[i])) {
      if (first == std::string_view::npos) first = i;
      last = i;
    }
  }
  if (first == std::string_view::npos) return {affix(s, sys), "", {}};
  return {affix(s.substr(0, first), sys), affix(s.substr(last + 1), sys),
          s.substr(first, last - first + 1)};
}

int count(std::string_view s, char c) {
  int n = 0;
  for (char x : s) n += x == c;
  return n;
}

// Reads eleven consecutive slots starting at `first`: the digits, eight symbols, then the decimal
// and the percent pattern. The same code therefore serves both the default and the Latin block of
// a record.
numberSystem makeSystem(const localeData& d, int first) {
  numberSystem s;
  std::string_view digits = d.v[first];
  s.latin = digits == "0123456789";
  // Digits outside ASCII take several bytes each, so the string is cut by code point and not by
  // byte.
  for (int i = 0; i < 10 && !digits.empty(); i++) {
    auto r = base::utf8::DecodeRune(digits);
    s.digits[i] = std::string(digits.substr(0, r.size));
    digits.remove_prefix(r.size);
  }
  // The order here must match the order of the slots after the digits.
  std::string* symbols[] = {&s.decimalSep,  &s.group,       &s.minus,    &s.plus,
                            &s.percentSign, &s.exponential, &s.infinity, &s.nan};
  for (int i = 0; i < 8; i++) *symbols[i] = std::string(d.v[first + 1 + i]);
  std::string_view mg = d.v[tables::kSlotMinGrouping];
  int v = 0;
  auto [p, ec] = std::from_chars(mg.data(), mg.data() + mg.size(), v);
  // An empty, malformed or non-positive entry falls back to 1, which lets grouping start as soon
  // as there is a digit beyond the primary group.
  s.minGrouping = ec == std::errc() && p == mg.data() + mg.size() && v > 0 ? v : 1;
  // The patterns come last because their affixes copy the minus, plus and percent signs set above.
  s.decimal = parseNumberPattern(d.v[first + 9], s);
  s.percent = parseNumberPattern(d.v[first + 10], s);
  return s;
}

struct FormatterKey {
  std::string locale;
  NumberOptions o;
  friend bool operator==(const FormatterKey&, const FormatterKey&) = default;
};
// Lets a lookup run on the caller's view and options without building a string; only a new entry
// pays for a FormatterKey.
struct FormatterKeyView {
  std::string_view locale;
  const NumberOptions& o;
};
struct FormatterHash {
  using is_transparent = void;
  // Both call operators go through this function, since a view and a stored key with equal content
  // must hash alike for the lookup to find the entry. A new field in NumberOptions should be mixed
  // in here too; equality already covers it.
  static size_t hash(std::string_view locale, const NumberOptions& o) {
    size_t h = std::hash<std::string_view>()(locale);
    size_t bits = static_cast<size_t>(o.Percent) | static_cast<size_t>(o.Integer) << 1 |
                  static_cast<size_t>(o.NoGrouping) << 2 | static_cast<size_t>(o.HalfEven) << 3;
    bits ^= static_cast<size_t>(o.MinFractionDigits) * 0x9E3779B1u;
    bits ^= static_cast<size_t>(o.MaxFractionDigits) * 0x85EBCA77u;
    bits ^= static_cast<size_t>(o.MinIntegerDigits) * 0xC2B2AE3Du;
    return h ^ (bits + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2));
  }
  size_t operator()(const FormatterKey& k) const { return hash(k.locale, k.o); }
  size_t operator()(const FormatterKeyView& k) const { return hash(k.locale, k.o); }
};
struct FormatterEq {
  using is_transparent = void;
  bool operator()(const FormatterKey& a, const FormatterKey& b) const { return a == b; }
  bool operator()(const FormatterKeyView& a, const FormatterKey& b) const {
    return a.locale == b.locale && a.o == b.o;
  }
  bool operator()(const FormatterKey& a, const FormatterKeyView& b) const { return (*this)(b, a); }
};
using FormatterCache = std::unordered_map<FormatterKey, NumberFormatter, FormatterHash, FormatterEq>;

}  // namespace

// Only the affixes are taken from a negative subpattern after ";"; grouping and digit counts come
// from the positive one. In "#,##,##0.###" the commas of the integer part sit at 1 and 4 of 8
// characters, so primary is 8 - 4 - 1 = 3 and secondary 4 - 1 - 1 = 2.
numberPattern parseNumberPattern(std::string_view pattern, const numberSystem& sys) {
  numberPattern p;
  std::string_view pos = pattern, neg;
  bool hasNeg = false;
  if (size_t semi = pattern.find(';'); semi != std::string_view::npos) {
    pos = pattern.substr(0, semi);
    neg = pattern.substr(semi + 1);
    hasNeg = true;
  }
  Affixes a = splitAffixes(pos, sys);
  p.prefix = a.prefix;
  p.suffix = a.suffix;
  if (hasNeg) {
    Affixes n = splitAffixes(neg, sys);
    p.negPrefix = n.prefix;
    p.negSuffix = n.suffix;
  } else {
    // Without a negative subpattern the minus goes before the whole prefix, so "% #0" gives "-% "
    // for negative numbers.
    p.negPrefix = sys.minus + p.prefix;
    p.negSuffix = p.suffix;
  }
  std::string_view intPart = a.number, frac;
  if (size_t dot = a.number.find('.'); dot != std::string_view::npos) {
    intPart = a.number.substr(0, dot);
    frac = a.number.substr(dot + 1);
  }
  p.minFrac = count(frac, '0');
  p.maxFrac = static_cast<int>(frac.size());
  if (size_t last = intPart.rfind(','); last != std::string_view::npos) {
    p.primary = static_cast<int>(intPart.size() - last - 1);
    p.secondary = p.primary;
    // The search starts one place before the last comma. A comma at position 0 has nothing before
    // it, and the last > 0 test keeps it from being found again as its own predecessor.
    if (size_t prev = intPart.rfind(',', last - (last > 0 ? 1 : 0));
        last > 0 && prev != std::string_view::npos) {
      p.secondary = static_cast<int>(last - prev - 1);
    }
  }
  p.minInt = count(intPart, '0');
  return p;
}

// Both systems are built once per record, on first use, and concurrent first callers wait for that
// one build. Formatters keep pointers into the result, so it must not be replaced or freed while
// any of them is in use.
const numberSystem& numbers(const localeData& d, bool latn) {
  std::call_once(d.numOnce, [&d] {
    auto* n = new numberSystems;
    n->def = makeSystem(d, tables::kSlotDigits);
    // A locale whose own digits are Latin is its own Latin system, whatever an ancestor with
    // other digits says about Latin.
    if (n->def.latin || d.v[tables::kSlotLatinDigits].empty()) {
      n->latn = n->def;
    } else {
      n->latn = makeSystem(d, tables::kSlotLatinDigits);
    }
    d.num = n;
  });
  return latn ? d.num->latn : d.num->def;
}

void numberSystem::writeDigits(std::string& out, std::string_view ds) const {
  if (latin) {
    out.append(ds);
    return;
  }
  // Each character is used as an index, so ds may hold only ASCII digits: no sign, separator or
  // point.
  for (char c : ds) out.append(digits[c - '0']);
}

// Groups from the right: `primary` digits stay next to the decimal point and the rest is cut into
// groups of `secondary`. For 1234567 with sizes 3 and 2, rest is 4 and the first group 2, which
// gives 12,34,567.
void numberSystem::writeInteger(std::string& out, std::string_view ds, int minInt, bool grouping,
                                const numberPattern& pat) const {
  std::string padded;
  if (static_cast<int>(ds.size()) < minInt) {
    padded.assign(static_cast<size_t>(minInt) - ds.size(), '0');
    padded.append(ds);
    ds = padded;
  }
  int n = static_cast<int>(ds.size());
  // With primary 3 and minGrouping 2, a number needs five digits to be grouped: 1234 stays whole
  // and 12345 is split. Padding zeros count as digits here.
  if (!grouping || pat.primary <= 0 || n < pat.primary + minGrouping) {
    writeDigits(out, ds);
    return;
  }
  int secondary = pat.secondary > 0 ? pat.secondary : pat.primary;
  int rest = n - pat.primary;
  int firstLen = rest % secondary;
  // An even split would leave an empty first group and the output would start with a separator.
  if (firstLen == 0) firstLen = secondary;
  int pos = 0;
  if (rest > 0) {
    writeDigits(out, ds.substr(0, static_cast<size_t>(firstLen)));
    pos = firstLen;
    while (pos < rest) {
      out.append(group);
      writeDigits(out, ds.substr(static_cast<size_t>(pos), static_cast<size_t>(secondary)));
      pos += secondary;
    }
    out.append(group);
  }
  writeDigits(out, ds.substr(static_cast<size_t>(pos)));
}

// Only the first dropped digit decides, unless it is a 5. Rounding 9.96 to one digit turns the
// kept 9 into 0, carries into the integer 9 and ends by inserting a 1: 10.0.
void roundDigits(std::string& integer, std::string& frac, int max, bool halfEven) {
  if (max < 0) max = 0;
  if (static_cast<int>(frac.size()) <= max) return;
  char first = frac[static_cast<size_t>(max)];
  bool up = first > '5';
  if (first == '5') {
    // A 5 is a tie only when nothing but zeros follows, so half to even takes 1.25 to 1.2 but
    // 1.251 to 1.3.
    bool exactHalf = frac.find_first_not_of('0', static_cast<size_t>(max) + 1) == std::string::npos;
    if (!halfEven || !exactHalf) {
      up = true;
    } else {
      // The digit that has to end up even is the last one kept, which is the units digit when no
      // fraction remains: 0.5 gives 0 and 1.5 gives 2.
      char last = max > 0 ? frac[static_cast<size_t>(max) - 1] : (integer.empty() ? '0' : integer.back());
      up = (last - '0') % 2 == 1;
    }
  }
  frac.resize(static_cast<size_t>(max));
  if (!up) return;
  for (size_t i = frac.size(); i-- > 0;) {
    if (frac[i] != '9') {
      frac[i]++;
      return;
    }
    frac[i] = '0';
  }
  for (size_t i = integer.size(); i-- > 0;) {
    if (integer[i] != '9') {
      integer[i]++;
      return;
    }
    integer[i] = '0';
  }
  // The carry gets this far only if each integer digit was a 9 and has become 0.
  integer.insert(integer.begin(), '1');
}

// The sign is taken off first and only selects the affixes at the end, so a negative value that
// rounds to zero keeps it: -0.0001 gives "-0" in English. The text is not validated; callers must
// pass the form the header describes.
std::string NumberFormatter::formatDecimal(std::string_view text) const {
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  } else if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
  }
  std::string_view intPart = text, fracPart;
  if (size_t dot = text.find('.'); dot != std::string_view::npos) {
    intPart = text.substr(0, dot);
    fracPart = text.substr(dot + 1);
  }
  size_t lead = intPart.find_first_not_of('0');
  // Leading zeros would count as digits when grouping, so they go, but one zero stays for inputs
  // such as "000" or ".5".
  std::string integer(lead == std::string_view::npos ? std::string_view("0") : intPart.substr(lead));
  std::string frac(fracPart);
  if (o.Percent) {
    // Multiply by 100: move two fraction digits into the integer part.
    for (int i = 0; i < 2; i++) {
      // For 0.256 the integer grows from "0" to "025" and is then stripped to "25", with "6" left
      // as the fraction; without fraction digits that rounds to 26.
      if (!frac.empty()) {
        integer.push_back(frac[0]);
        frac.erase(0, 1);
      } else {
        integer.push_back('0');
      }
    }
    size_t nz = integer.find_first_not_of('0');
    integer = nz == std::string::npos ? "0" : integer.substr(nz);
  }
  // Rounding comes before trimming because a carry can leave new zeros: 9.995 at two digits
  // becomes 10.00 and then, with min 0, 10. Padding up to min follows last.
  roundDigits(integer, frac, max, o.HalfEven);
  while (static_cast<int>(frac.size()) > min && !frac.empty() && frac.back() == '0') frac.pop_back();
  if (static_cast<int>(frac.size()) < min) frac.append(static_cast<size_t>(min) - frac.size(), '0');

  std::string out;
  out.reserve(integer.size() * 2 + frac.size() + 16);
  out.append(negative ? pat->negPrefix : pat->prefix);
  sys->writeInteger(out, integer, std::max(pat->minInt, o.MinIntegerDigits), !o.NoGrouping, *pat);
  if (!frac.empty()) {
    out.append(sys->decimalSep);
    sys->writeDigits(out, frac);
  }
  out.append(negative ? pat->negSuffix : pat->suffix);
  return out;
}

// NaN takes the positive affixes whatever its sign bit.
std::string NumberFormatter::formatNonFinite(double f) const {
  const bool negative = !std::isnan(f) && f < 0;
  return (negative ? pat->negPrefix : pat->prefix) + (std::isnan(f) ? sys->nan : sys->infinity) +
         (negative ? pat->negSuffix : pat->suffix);
}

// Looks up under a shared lock, builds without a lock and stores under an exclusive one. Two
// threads may build the same formatter; the results are equal, so the later store changes nothing.
// Callers get a copy that points into the number systems and not into the cache, so it outlives a
// cache reset.
NumberFormatter NewNumberFormatter(std::string_view locale, const NumberOptions& options) {
  static std::shared_mutex mu;
  static std::unique_ptr<FormatterCache> cache;
  {
    std::shared_lock lock(mu);
    if (cache) {
      if (auto it = cache->find(FormatterKeyView{locale, options}); it != cache->end()) {
        return it->second;
      }
    }
  }
  const localeKey& key = keyOf(locale);
  const numberSystem& sys = numbers(dataAt(key.data), key.latn);
  NumberFormatter f;
  f.sys = &sys;
  f.pat = options.Percent ? &sys.percent : &sys.decimal;
  f.o = options;
  f.min = std::max(options.MinFractionDigits, 0);
  f.max = options.MaxFractionDigits;
  if (options.Integer) {
    f.min = f.max = 0;
  } else if (f.max <= 0 && f.min == 0) {
    // Zero for both limits means unset and takes the pattern's maximum. To ask for no fraction
    // digits at all, set Integer, which overrides both limits.
    f.max = f.pat->maxFrac;
  }
  // The minimum wins over a smaller maximum: 2 and 1 give two digits.
  if (f.max < f.min) f.max = f.min;
  std::unique_lock lock(mu);
  // A cache grown past 512 entries is dropped whole before the insert, which bounds its size
  // without tracking use.
  if (!cache || cache->size() > 512) cache = std::make_unique<FormatterCache>();
  (*cache)[FormatterKey{std::string(locale), options}] = f;
  return f;
}

}  // namespace kivo::i18n
