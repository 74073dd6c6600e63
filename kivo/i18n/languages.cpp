// Language tags over ICU's BCP 47 support: ICU parses and canonicalises tags and supplies the
// likely subtags; the lenient parsing of POSIX names, the matching confidence and the writing
// direction are ours.
#include "kivo/i18n/languages.h"

#include <unicode/locid.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "base/strings.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "kivo/i18n/tables.h"

namespace kivo::i18n {
namespace {

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Parses a BCP 47 tag (hyphens only) with ICU's canonicalisation.
std::optional<Tag> parseStrict(const std::string& text) {
  // ICU functions do nothing when handed a failed status, so each call below starts from a fresh
  // one and is checked before its result is used.
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale loc = icu::Locale::forLanguageTag(text, status);
  if (U_FAILURE(status) || loc.isBogus()) return std::nullopt;
  status = U_ZERO_ERROR;
  loc.canonicalize(status);
  if (U_FAILURE(status) || loc.isBogus()) return std::nullopt;
  status = U_ZERO_ERROR;
  std::string canonical = loc.toLanguageTag<std::string>(status);
  if (U_FAILURE(status) || canonical.empty()) return std::nullopt;
  Tag tag;
  tag.text = std::move(canonical);
  tag.language = loc.getLanguage();
  tag.script = loc.getScript();
  tag.region = loc.getCountry();
  // The "u" extension, as written in the canonical text.
  std::vector<std::string_view> subtags;
  std::string_view rest = tag.text;
  for (size_t pos = 0;;) {
    size_t end = rest.find('-', pos);
    subtags.push_back(rest.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  // Index 0 is the language. With de-CH-u-nu-latn the single-character subtag at index 2 starts
  // the extension and the longer ones after it are appended, giving u-nu-latn; another singleton
  // would end it.
  for (size_t i = 1; i < subtags.size(); i++) {
    if (subtags[i].size() != 1) continue;
    // Everything after x is private use, so a later u there is not an extension.
    if (subtags[i] == "x") break;
    if (subtags[i] != "u") continue;
    tag.extension = "u";
    for (size_t j = i + 1; j < subtags.size() && subtags[j].size() > 1; j++) {
      tag.extension.append("-").append(subtags[j]);
    }
    break;
  }
  return tag;
}

// Fills in the likely script and region of a tag. Text that ICU can't parse gives the root locale,
// whose empty script and country the callers read as nothing derived.
icu::Locale maximized(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale loc = icu::Locale::forLanguageTag(text, status);
  if (U_FAILURE(status)) return icu::Locale::getRoot();
  status = U_ZERO_ERROR;
  loc.addLikelySubtags(status);
  return loc;
}

constexpr std::array<std::string_view, 36> kRightToLeft = {
    "Adlm", "Arab", "Aran", "Armi", "Avst", "Chrs", "Cprt", "Elym", "Hatr", "Hebr", "Hung", "Khar",
    "Lydi", "Mand", "Mani", "Mend", "Merc", "Mero", "Narb", "Nbat", "Nkoo", "Orkh", "Ougr", "Palm",
    "Phli", "Phlp", "Phnx", "Prti", "Rohg", "Samr", "Sarb", "Sogd", "Sogo", "Syrc", "Thaa", "Yezi"};

struct Modifier {
  std::string_view name;
  std::string_view script;
};
constexpr std::array<Modifier, 5> kModifiers = {{{"latin", "Latn"},
                                                 {"cyrillic", "Cyrl"},
                                                 {"arabic", "Arab"},
                                                 {"devanagari", "Deva"},
                                                 {"hebrew", "Hebr"}}};

// What a tag says beyond its language (script, region, variants), to tell tags that differ
// only in the language code.
std::string_view restOf(std::string_view text) {
  size_t dash = text.find('-');
  return dash == std::string_view::npos ? std::string_view() : text.substr(dash);
}

// The confidence with which a text in language `have` serves a reader of `want`, before
// scripts and regions are compared.
Confidence languageConfidence(std::string_view want, std::string_view have) {
  if (want == have) return Confidence::Exact;
  // The first row that fits decides, so the table's order counts. A row serves both directions
  // unless it is oneway, when it holds only for a reader of desired and a text in supported.
  for (size_t i = 0; i < tables::kLanguageMatchCount; i++) {
    const auto& m = tables::kLanguageMatches[i];
    if ((m.desired == want && m.supported == have) ||
        (!m.oneway && m.desired == have && m.supported == want)) {
      // Distance 10 still counts as High and 11 is Low; Match returns nothing below High.
      return m.distance <= 10 ? Confidence::High : Confidence::Low;
    }
  }
  return Confidence::No;
}

struct MatchTag {
  Tag tag;
  std::string script;  // given or likely
  std::string region;  // given or likely
  std::string rest;    // script, region and variants as written
  // Points into the caller's available list; stays null for the preferred tags.
  const std::string* source = nullptr;
};

MatchTag matchTag(Tag tag) {
  MatchTag m;
  Likely l = likelySubtags(tag);
  m.script = l.script;
  m.region = l.region;
  // Extensions are left out, so de-CH-u-nu-latn and de-CH compare as equal.
  m.rest = std::string(restOf(stripExtensions(tag.text)));
  m.tag = std::move(tag);
  return m;
}

// Starts from the language confidence and can only lower it. For zh-TW against zh-Hant the rests
// differ, but both come out as Hant and TW, so it stays Exact. zh-TW against zh differs in script
// and drops to Low. en-GB against en differs only in region and is capped at High.
Confidence pairConfidence(const MatchTag& want, const MatchTag& have) {
  Confidence c = languageConfidence(want.tag.language, have.tag.language);
  if (c == Confidence::No) return c;
  if (want.rest == have.rest) return c;
  if (want.script != have.script) return std::min(c, Confidence::Low);
  if (want.region != have.region) return std::min(c, Confidence::High);
  return c;
}

// Guards the list from languages(). Both are function-local statics, built on first use, so
// start-up order between source files does not matter.
std::mutex& languagesMu() {
  static std::mutex mu;
  return mu;
}
std::vector<std::string>& languages() {
  static std::vector<std::string> list;
  return list;
}

}  // namespace

std::optional<Tag> parse(std::string_view input) {
  std::string_view text = base::strings::TrimSpace(input);
  std::string_view modifier;
  // The modifier is cut first: in sr_RS.UTF-8@latin it follows the codeset, and cutting at the dot
  // first would lose it.
  if (size_t at = text.find('@'); at != std::string_view::npos) {
    modifier = text.substr(at + 1);
    text = text.substr(0, at);
  }
  if (size_t dot = text.find('.'); dot != std::string_view::npos) text = text.substr(0, dot);
  if (text.empty() || text == "C" || text == "POSIX") return std::nullopt;
  std::string hyphens(text);
  std::replace(hyphens.begin(), hyphens.end(), '_', '-');
  auto tag = parseStrict(hyphens);
  // Only the bare und is refused; und with a script or region passes.
  if (!tag || tag->text == "und") return std::nullopt;
  if (!modifier.empty() && !tag->language.empty()) {
    std::string lower = asciiLower(modifier);
    for (const auto& m : kModifiers) {
      if (m.name != lower) continue;
      std::string region = tag->region;
      // sr@latin has no region, so the likely one, RS, is filled in and the result is sr-Latn-RS,
      // the same as for sr_RS@latin.
      if (region.empty()) region = likelySubtags(*tag).region;
      // The modifier's script replaces one written in the tag, and variants and extensions are
      // dropped because only three parts go into the new tag. If composing fails, the tag is
      // returned without the modifier.
      if (auto composed = compose(tag->language, m.script, region)) return composed;
      break;
    }
  }
  return tag;
}

std::string Normalize(std::string_view text) {
  auto tag = parse(text);
  return tag ? tag->text : std::string();
}

// Walks from hyphen to hyphen and measures the subtag between. For de-CH-u-nu-latn, pos 2 and end
// 5 give length 2; pos 5 and end 7 give length 1, so the first 5 characters are returned. The
// first subtag is not measured.
std::string stripExtensions(std::string_view tag) {
  size_t pos = tag.find('-');
  while (pos != std::string_view::npos) {
    size_t end = tag.find('-', pos + 1);
    size_t len = (end == std::string_view::npos ? tag.size() : end) - pos - 1;
    if (len == 1) return std::string(tag.substr(0, pos));
    pos = end;
  }
  return std::string(tag);
}

Likely likelySubtags(const Tag& tag) {
  Likely l;
  if (!tag.script.empty()) {
    l.script = tag.script;
    l.scriptConf = Confidence::Exact;
  }
  if (!tag.region.empty()) {
    l.region = tag.region;
    l.regionConf = Confidence::Exact;
  }
  if (l.scriptConf == Confidence::Exact && l.regionConf == Confidence::Exact) return l;
  icu::Locale max = maximized(stripExtensions(tag.text));
  if (l.script.empty() && *max.getScript()) {
    l.script = max.getScript();
    l.scriptConf = Confidence::High;
  }
  // ICU falls back to the root's likely subtags for unknown languages: a region derived
  // without a known script is no derivation at all.
  if (l.region.empty() && *max.getCountry() && *max.getScript()) {
    l.region = max.getCountry();
    l.regionConf = Confidence::High;
  }
  return l;
}

std::string languageScript(std::string_view language) {
  if (language.empty()) return std::string();
  return maximized(std::string(language)).getScript();
}

std::string likelyScriptTag(const Tag& tag) {
  if (!tag.script.empty() || tag.language.empty()) return std::string();
  Likely likely = likelySubtags(tag);
  if (likely.script.empty() || likely.script == languageScript(tag.language)) return std::string();
  auto composed = compose(tag.language, likely.script, tag.region);
  return composed ? stripExtensions(composed->text) : std::string();
}

std::optional<Tag> compose(std::string_view language, std::string_view script,
                           std::string_view region) {
  // A tag can't begin with a script or region, so und fills the place of a missing language.
  // parseStrict accepts it, where parse would refuse a bare und.
  std::string text(language.empty() ? "und" : language);
  if (!script.empty()) text.append("-").append(script);
  if (!region.empty()) text.append("-").append(region);
  return parseStrict(text);
}

std::string Match(const std::vector<std::string>& preferred,
                  const std::vector<std::string>& available) {
  std::vector<MatchTag> have;
  for (const auto& a : available) {
    if (auto t = parse(a)) {
      have.push_back(matchTag(std::move(*t)));
      // The original string is what Match returns, so en_US comes back as en_US and not en-US.
      have.back().source = &a;
    }
  }
  std::vector<MatchTag> want;
  for (const auto& p : preferred) {
    if (auto t = parse(p)) want.push_back(matchTag(std::move(*t)));
  }
  if (have.empty() || want.empty()) return std::string();
  // The best confidence over all pairs wins; among equals the earlier preference, then the
  // available tag in the same region, then the earlier available tag.
  Confidence best = Confidence::No;
  const MatchTag* bestHave = nullptr;
  for (const auto& w : want) {
    const MatchTag* roundBest = nullptr;
    Confidence roundConf = Confidence::No;
    for (const auto& h : have) {
      Confidence c = pairConfidence(w, h);
      if (c == Confidence::No) continue;
      // A later entry replaces one of equal confidence only when it is in the wanted region and
      // the current one is not.
      if (c > roundConf || (c == roundConf && roundBest && roundBest->region != w.region &&
                            h.region == w.region)) {
        roundConf = c;
        roundBest = &h;
      }
    }
    // Strictly greater, so on a tie the earlier preference keeps its place.
    if (roundConf > best) {
      best = roundConf;
      bestHave = roundBest;
    }
    if (best == Confidence::Exact) break;
  }
  if (best < Confidence::High || !bestHave) return std::string();
  return *bestHave->source;
}

bool Direction(std::string_view text) {
  auto tag = parse(text);
  if (!tag) return false;
  std::string script = likelySubtags(*tag).script;
  // Zzzz, the code for an unknown script, is not in the list, so the answer is left to right.
  if (script.empty()) script = "Zzzz";
  return std::find(kRightToLeft.begin(), kRightToLeft.end(), script) != kRightToLeft.end();
}

std::string Parent(std::string_view text) {
  std::string tag = stripExtensions(Normalize(text));
  if (tag.empty()) return std::string();
  const auto* begin = tables::kParentLocales;
  const auto* end = begin + tables::kParentLocaleCount;
  // The binary search needs kParentLocales sorted by child in byte order. An entry here wins over
  // cutting the tag: en-150 goes to en-001, not en.
  auto it = std::lower_bound(begin, end, tag, [](const tables::ParentLocale& p,
                                                  const std::string& t) { return p.child < t; });
  if (it != end && it->child == tag) return std::string(it->parent);
  size_t dash = tag.find('-');
  if (dash == std::string::npos) return std::string();
  std::string_view rest = std::string_view(tag).substr(dash + 1);
  // The tag is just a language and a script (a four-character variant such as 1996 starts with a
  // digit). Dropping a script other than the language's usual one would change the writing, so
  // sr-Latn has the root as parent, while sr-Cyrl goes on to sr.
  if (rest.size() == 4 && std::all_of(rest.begin(), rest.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      })) {
    std::string own = languageScript(std::string_view(tag).substr(0, dash));
    if (!own.empty() && own != rest) return std::string();
  }
  return tag.substr(0, tag.rfind('-'));
}

std::vector<std::string> chain(std::string_view text) {
  std::vector<std::string> out;
  std::string tag = stripExtensions(Normalize(text));
  // The limit also ends the loop should the parent table ever lead back to an earlier tag.
  while (!tag.empty() && out.size() < 8) {
    out.push_back(tag);
    tag = Parent(tag);
  }
  return out;
}

std::vector<std::string> Languages() {
  // The returned copy is made before the lock is released.
  std::lock_guard lock(languagesMu());
  return languages();
}

}  // namespace kivo::i18n
