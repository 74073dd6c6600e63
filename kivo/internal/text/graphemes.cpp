#include "kivo/internal/text/graphemes.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

namespace kivo::text {
namespace {

// One character break iterator per thread: making one loads the rules, which costs far more
// than a segmentation of a paragraph.
icu::BreakIterator* characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> b(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
    if (U_FAILURE(err)) b.reset();
    return b;
  }();
  return it.get();
}

}  // namespace

void Boundaries::Reset(std::span<const char32_t> runes) {
  runes_ = runes;
  graphemes_.clear();
  units_.clear();
  // UTF-16 for the segmenter; the boundaries it reports fall on whole runes, so walking the
  // runes alongside turns unit offsets back into rune offsets.
  bool astral = false;
  for (char32_t r : runes) {
    if (r >= 0x10000 && r <= 0x10FFFF) {
      units_.push_back(static_cast<char16_t>(0xD800 + ((r - 0x10000) >> 10)));
      units_.push_back(static_cast<char16_t>(0xDC00 + ((r - 0x10000) & 0x3FF)));
      astral = true;
    } else if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
      units_.push_back(0xFFFD);
    } else {
      units_.push_back(static_cast<char16_t>(r));
    }
  }
  icu::BreakIterator* it = characterIterator();
  if (!it || runes.empty()) {
    if (!runes.empty()) {  // no segmenter: every rune is its own grapheme
      for (size_t i = 0; i < runes.size(); ++i) graphemes_.push_back(static_cast<int64_t>(i));
    }
    graphemes_.push_back(static_cast<int64_t>(runes.size()));
    return;
  }
  UErrorCode err = U_ZERO_ERROR;
  UText ut = UTEXT_INITIALIZER;
  utext_openUChars(&ut, reinterpret_cast<const UChar*>(units_.data()), static_cast<int64_t>(units_.size()), &err);
  it->setText(&ut, err);
  int64_t rune = 0, unit = 0;
  for (int32_t b = it->first(); b != icu::BreakIterator::DONE && b < static_cast<int32_t>(units_.size()); b = it->next()) {
    if (astral) {
      while (unit < b) {
        unit += runes[static_cast<size_t>(rune)] >= 0x10000 && runes[static_cast<size_t>(rune)] <= 0x10FFFF ? 2 : 1;
        ++rune;
      }
    } else {
      rune = b;
    }
    graphemes_.push_back(rune);
  }
  graphemes_.push_back(static_cast<int64_t>(runes.size()));
  it->setText(icu::UnicodeString());  // drop the pointer into units_
  utext_close(&ut);
}

int64_t Boundaries::NextGrapheme(int64_t i) const {
  for (int64_t b : graphemes_) {
    if (b > i) return b;
  }
  return static_cast<int64_t>(runes_.size());
}

int64_t Boundaries::PrevGrapheme(int64_t i) const {
  int64_t prev = 0;
  for (int64_t b : graphemes_) {
    if (b >= i) break;
    prev = b;
  }
  return prev;
}

}  // namespace kivo::text
