// The en-XA and ar-XB transforms.
#include "kivo/i18n/pseudo.h"

#include <array>

#include "base/unicode.h"
#include "base/utf8.h"
#include "kivo/i18n/cldr.h"

namespace kivo::i18n {
namespace {

// Accented forms of a to z, then A to Z.
constexpr std::array<std::string_view, 52> kAccents = {
    "å", "ƀ", "ç", "ð", "é", "ƒ", "ĝ", "ĥ", "î", "ĵ", "ķ", "ļ", "ɱ", "ñ", "ö", "þ", "ǫ", "ŕ",
    "š", "ţ", "û", "ṽ", "ŵ", "ẋ", "ý", "ž", "Å", "Ɓ", "Ç", "Ð", "É", "Ƒ", "Ĝ", "Ĥ", "Î", "Ĵ",
    "Ķ", "Ļ", "Ṁ", "Ñ", "Ö", "Þ", "Ǫ", "Ŕ", "Š", "Ţ", "Û", "Ṽ", "Ŵ", "Ẋ", "Ý", "Ž"};

// The words differ in length, and wrap starts again at the first when all have been used.
constexpr std::array<std::string_view, 20> kFiller = {
    "one",     "two",     "three",     "four",     "five",    "six",      "seven",
    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen", "fourteen",
    "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};

// Keeps state between calls: text adds up the length of the literal parts and wrap sizes its
// filler from the sum. An object therefore serves one message, and wrap has to come after all text
// calls.
class accents final : public pseudoMethod {
 public:
  std::string text(std::string_view s) override {
    std::string out;
    out.reserve(s.size() * 2);
    for (char c : s) {
      // Working by byte is enough, since no byte of a multi-byte UTF-8 character falls in the
      // ASCII letter ranges.
      if (c >= 'a' && c <= 'z') out.append(kAccents[c - 'a']);
      else if (c >= 'A' && c <= 'Z') out.append(kAccents[26 + (c - 'A')]);
      else out.push_back(c);
    }
    // Counts characters of the original, not bytes of the accented form. Placeholders add nothing.
    length_ += base::utf8::RuneCount(s);
    return out;
  }
  std::string placeholder(std::string_view s) override { return std::string(s); }
  // Lengthens the text by at least 40 % of its literal characters, rounded up, so that
  // layouts that only fit English show it.
  std::string wrap(std::string_view s) override {
    std::string out = "[";
    out.append(s);
    // Integer form of 40 % rounded up: 11 characters give 26 / 5 = 5, which " one two" covers with
    // 8. A message without literal text gets no filler.
    size_t want = (2 * length_ + 4) / 5;
    size_t have = 0;
    for (size_t i = 0; have < want; i++) {
      std::string_view w = kFiller[i % kFiller.size()];
      out.push_back(' ');
      out.append(w);
      have += 1 + w.size();
    }
    out.push_back(']');
    return out;
  }

 private:
  size_t length_ = 0;
};

constexpr std::string_view kRLM = "\u200F";

class bidi final : public pseudoMethod {
 public:
  std::string text(std::string_view s) override {
    std::string out;
    bool inWord = false;
    base::utf8::ForEachRune(s, [&](char32_t r, size_t off, size_t size) {
      bool space = base::unicode::IsSpace(r);
      // Each word gets its own right-to-left override, closed before the next space, so spaces
      // stay outside and lines can still break there.
      if (!space && !inWord) out.append(kRLM).append("\u202E");
      if (space && inWord) out.append("\u202C").append(kRLM);
      inWord = !space;
      out.append(s.substr(off, size));
    });
    // A word at the end of the text has no space after it to close its override.
    if (inWord) out.append("\u202C").append(kRLM);
    return out;
  }
  // Argument text gets only the marks and no override, so its characters keep their own direction.
  std::string placeholder(std::string_view s) override {
    std::string out(kRLM);
    out.append(s).append(kRLM);
    return out;
  }
  std::string wrap(std::string_view s) override { return std::string(s); }
};

}  // namespace

bool IsPseudo(std::string_view text) { return keyOf(text).pseudo != 0; }

// Makes a new object for each call because accents gathers a length; an ordinary locale gets null.
std::unique_ptr<pseudoMethod> pseudoFor(std::string_view locale) {
  switch (keyOf(locale).pseudo) {
    case 1: return std::make_unique<accents>();
    case 2: return std::make_unique<bidi>();
    default: return nullptr;
  }
}

}  // namespace kivo::i18n
