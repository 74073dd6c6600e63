// Language tags: the lenient parser that also takes POSIX locale names, the canonical form
// used as a key everywhere (Normalize), the choice of the best available language (Match),
// CLDR parent-locale chains (Parent, chain) and the writing direction of a locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::i18n {

// A parsed BCP 47 tag, canonicalised: deprecated and legacy codes replaced by their preferred
// values, no script added or removed.
struct Tag {
  std::string text;       // canonical form, such as zh-Hant-TW or de-CH-u-nu-latn
  std::string language;   // base language, lower case; empty for und
  std::string script;     // as written, title case; empty when not given
  std::string region;     // as written, upper case; empty when not given
  std::string extension;  // the "u" extension as "u-nu-latn", or empty
};

// How sure a derived subtag is: exact when the tag states it, high when CLDR's likely
// subtags give it, none when nothing does.
enum class Confidence { No = 0, Low = 1, High = 2, Exact = 3 };

// The lenient parser: trims white space, takes "lang_REGION.codeset@modifier" names (the
// modifiers latin, cyrillic, arabic, devanagari and hebrew choose a script), refuses "C",
// "POSIX" and the undetermined tag.
std::optional<Tag> parse(std::string_view text);

// The canonical form of the text's tag, or "" when the text is not a language tag.
std::string Normalize(std::string_view text);

// The entry of `available` (returned exactly as passed) that best serves the ordered
// `preferred` list, or "" when none serves it at high confidence or better.
std::string Match(const std::vector<std::string>& preferred,
                  const std::vector<std::string>& available);

// Whether the locale is written right to left (its script, given or likely, is one of the
// right-to-left scripts). Text that is not a tag is left to right.
bool Direction(std::string_view text);

// The CLDR parent of the locale, "" for the root (and for text that is not a tag).
std::string Parent(std::string_view text);

// The tag without extensions and their parent, grandparent, …, at most 8 tags; empty for text
// that is not a tag.
std::vector<std::string> chain(std::string_view text);

// The tag cut before its first extension or private-use singleton: de-CH-u-nu-latn is de-CH.
std::string stripExtensions(std::string_view tag);

// The application's languages (a copy).
std::vector<std::string> Languages();

// Likely subtags of a parsed tag.
struct Likely {
  std::string script;
  Confidence scriptConf = Confidence::No;
  std::string region;
  Confidence regionConf = Confidence::No;
};
Likely likelySubtags(const Tag& tag);
// The script that the bare language gets from the likely subtags, or "".
std::string languageScript(std::string_view language);
// The tag spelled with the script that its region implies, when the tag gives no script and
// that script differs from the language's usual one (zh-TW is zh-Hant-TW, sr-ME is
// sr-Latn-ME), without extensions; "" otherwise.
std::string likelyScriptTag(const Tag& tag);
// The canonical tag made of a language, a script and a region (either may be empty).
std::optional<Tag> compose(std::string_view language, std::string_view script,
                           std::string_view region);

}  // namespace kivo::i18n
