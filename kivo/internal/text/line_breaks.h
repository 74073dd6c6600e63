// Line break opportunities: ICU's line breaker, with runs of ASCII read by a small machine of
// our own that gives the same answer for them at a fraction of the cost.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kivo::text {

// A break opportunity: the UTF-16 unit before which a line may end, and whether it must.
using LineBreak = std::pair<size_t, bool>;

// Steps over units[start, ...) from a break at start, read as the text's beginning, through
// the line breaks that ICU's root rules give, as long as every unit it must look at is
// ASCII. Appends them to out and returns the last break appended (start when none), which is
// units.size() when the text was read to its end; from any other return the text reaches a
// unit that is not ASCII before the next break is known, and ICU must go on from there.
size_t AsciiLineBreaks(std::span<const char16_t> units, size_t start, std::vector<LineBreak>& out);

// ICU's line breaker for a language.
class LineBreaker {
 public:
  explicit LineBreaker(const std::string& lang);
  ~LineBreaker();
  LineBreaker(const LineBreaker&) = delete;
  LineBreaker& operator=(const LineBreaker&) = delete;

  // Whether ICU could make a breaker for the language.
  bool Ok() const;
  // Appends the break opportunities after start of units, read as if the text began at start,
  // each with whether it is mandatory; the last is units.size(). With ascii, stretches of
  // ASCII are read by AsciiLineBreaks when the language breaks by ICU's root rules, and ICU
  // reads the rest.
  void Breaks(std::span<const char16_t> units, size_t start, std::vector<LineBreak>& out, bool ascii = true);

 private:
  struct impl;
  std::unique_ptr<impl> p_;
};

}  // namespace kivo::text
