// Grapheme cluster boundaries (extended grapheme clusters of Unicode's text segmentation
// rules), so that carets, deletion and truncation never split a user-perceived character.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kivo::text {

class Boundaries {
 public:
  // Segments the runes. The list is held, not copied: the caller keeps it unchanged while
  // this record is used.
  void Reset(std::span<const char32_t> runes);
  // A copy of the boundary list: the start of every grapheme, then the rune count ([0] for
  // no runes); empty before the first Reset.
  std::vector<int64_t> GraphemeOffsets() const { return graphemes_; }
  // The first boundary above i, or the rune count.
  int64_t NextGrapheme(int64_t i) const;
  // The last boundary below i, or 0.
  int64_t PrevGrapheme(int64_t i) const;

 private:
  std::span<const char32_t> runes_;
  std::vector<int64_t> graphemes_;
  std::vector<char16_t> units_;  // segmenter input, reused
};

}  // namespace kivo::text
