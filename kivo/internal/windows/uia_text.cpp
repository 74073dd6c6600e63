/*
 * Does the arithmetic behind text ranges: finding unit boundaries, expanding and moving spans,
 * searching, and reading formatting. Positions count code points and spans are half-open; only
 * rangeText converts to UTF-16. Expanding and moving are built on nextBoundary and prevBoundary,
 * which scan with isBoundary or, for formats, binary-search the sorted runs. Attribute queries
 * step through the same format segments and read one value from each. Most functions index the
 * text without checking, so a span kept while the text changed must go through clamp first.
 */
#include "kivo/internal/windows/uia_text.h"

#include <algorithm>
#include <cstring>

#include "base/unicode.h"
#include "base/utf8.h"

namespace kivo::windows::uia {

namespace {

// Stands in for a missing run list. It has static lifetime because runsOf returns a reference to
// it.
const std::vector<platform::AccessTextRun> kNoRuns;

const std::vector<platform::AccessTextRun>& runsOf(const Text& t) {
  return t.runs ? *t.runs : kNoRuns;
}

// The first run whose End is greater than `pos` (runs are sorted and disjoint, so their ends
// are sorted too).
std::vector<platform::AccessTextRun>::const_iterator firstEndingAfter(const Text& t, int64_t pos) {
  // A run ending exactly at `pos` is skipped: with runs 0-5 and 5-9, position 5 finds the second.
  const auto& runs = runsOf(t);
  return std::upper_bound(runs.begin(), runs.end(), pos,
                          [](int64_t p, const platform::AccessTextRun& r) { return p < r.End; });
}

}  // namespace

std::u32string codePoints(std::string_view text) {
  std::u32string out;
  base::utf8::ForEachRune(text, [&](char32_t r, size_t, size_t) { out.push_back(r); });
  return out;
}

// An inverted span collapses at its start. With length 5, the span 11-16 becomes 5-5.
Span clamp(Span s, int64_t length) {
  s.start = std::clamp<int64_t>(s.start, 0, length);
  s.end = std::clamp<int64_t>(s.end, 0, length);
  if (s.end < s.start) s.end = s.start;
  return s;
}

// Sorts characters into space (0), word characters (1) and everything else (2); a change of class
// is what separates words.
int wordClass(char32_t c) {
  if (base::unicode::IsSpace(c)) return 0;
  if (base::unicode::IsLetter(c) || base::unicode::IsDigit(c) || c == U'_') return 1;
  return 2;
}

bool isBoundary(const Text& t, int64_t pos, int unit) {
  const int64_t len = t.size();
  // Both ends of the text are boundaries for every unit, which also keeps the lookups at `pos - 1`
  // and `pos` below in range.
  if (pos <= 0 || pos >= len) return true;
  switch (unit) {
    case UnitCharacter:
      return true;
    case UnitFormat: {
      // The first run (by Start) whose End is at or after the position.
      auto it = firstEndingAfter(t, pos - 1);
      // Past the last run there is only unformatted text. For runs 0-3 and 5-8, positions 3 and 5
      // are boundaries, while 4, inside the gap, is not.
      if (it == runsOf(t).end()) return false;
      return pos == it->Start || pos == it->End;
    }
    case UnitWord: {
      const char32_t prev = t.runes[static_cast<size_t>(pos - 1)];
      const char32_t cur = t.runes[static_cast<size_t>(pos)];
      // Spaces belong to the word before them, so a space begins a unit only after a newline. "hi,
      // you" has word starts at 0, 2 (the comma) and 4.
      if (wordClass(cur) == 0) return prev == U'\n';
      return wordClass(prev) == 0 || wordClass(prev) != wordClass(cur);
    }
    case UnitLine:
    case UnitParagraph:
      // Lines are split at newlines only, without regard to wrapping, so they equal paragraphs
      // here.
      return t.runes[static_cast<size_t>(pos - 1)] == U'\n';
    default:
      return false;
  }
}

// For any `pos` below the length the result is greater than `pos`; the loops that walk a text
// depend on this to end.
int64_t nextBoundary(const Text& t, int64_t pos, int unit) {
  const int64_t len = t.size();
  if (unit == UnitFormat) {
    auto it = firstEndingAfter(t, pos);
    if (it == runsOf(t).end()) return len;
    // A gap between runs counts as a segment of its own. With one run 2-5 in a text of 8, the
    // steps from 0 are 2, 5 and 8. The minimum guards against a run that reaches past the text.
    return std::min(len, pos < it->Start ? it->Start : it->End);
  }
  for (int64_t q = pos + 1; q < len; q++) {
    if (isBoundary(t, q, unit)) return q;
  }
  return len;
}

int64_t prevBoundary(const Text& t, int64_t pos, int unit) {
  if (unit == UnitFormat) {
    const auto& runs = runsOf(t);
    // The last run whose Start is less than pos.
    auto it = std::lower_bound(runs.begin(), runs.end(), pos,
                               [](const platform::AccessTextRun& r, int64_t p) { return r.Start < p; });
    if (it == runs.begin()) return 0;
    --it;
    // If that run ends before `pos`, the position lies in or at the end of a gap, and the gap's
    // start is the boundary. With the run 2-5, going back from 8 gives 5, then 2, then 0.
    return it->End < pos ? it->End : it->Start;
  }
  for (int64_t q = pos - 1; q > 0; q--) {
    if (isBoundary(t, q, unit)) return q;
  }
  return 0;
}

Span expand(const Text& t, Span s, int unit) {
  const int64_t len = t.size();
  if (unit == UnitPage || unit == UnitDocument) return {0, len};
  int64_t p = s.start;
  // A caret at the very end takes the last unit instead of an empty one: in "hello wide", position
  // 10 becomes 9 and expands to the word 6-10. The old end of the span plays no part.
  if (len > 0 && p >= len) p = len - 1;
  if (!isBoundary(t, p, unit)) p = prevBoundary(t, p, unit);
  return {p, nextBoundary(t, p, unit)};
}

// Returns the signed number of steps really taken, which is smaller than `count` in size when the
// text ends first. An endpoint that passes the other pushes it along: moving the start of 6-10 by
// two words in "hello wide world" gives 16-16 and returns 2.
int64_t moveEndpoint(const Text& t, Span& s, bool start, int unit, int64_t count) {
  if (unit == UnitPage) unit = UnitDocument;
  const int64_t len = t.size();
  int64_t pos = start ? s.start : s.end;
  int64_t steps = 0;
  if (count > 0) {
    while (steps < count && pos < len) {
      pos = nextBoundary(t, pos, unit);
      steps++;
    }
  } else {
    while (steps > count && pos > 0) {
      pos = prevBoundary(t, pos, unit);
      steps--;
    }
  }
  if (start) {
    s.start = pos;
    if (s.start > s.end) s.end = s.start;
  } else {
    s.end = pos;
    if (s.end < s.start) s.start = s.end;
  }
  return steps;
}

int64_t move(const Text& t, Span& s, int unit, int64_t count) {
  if (count == 0) return 0;
  if (s.start == s.end) {
    const int64_t moved = moveEndpoint(t, s, true, unit, count);
    // After a backward move the start lies before the old end, so the end is pulled back to keep
    // the caret empty.
    s.end = s.start;
    return moved;
  }
  const int64_t len = t.size();
  if (unit == UnitPage || unit == UnitDocument) {
    // A non-empty span covers the only document there is, so it can widen but not move.
    s = {0, len};
    return 0;
  }
  int64_t p = s.start;
  if (p < len && !isBoundary(t, p, unit)) p = prevBoundary(t, p, unit);
  int64_t steps = 0;
  if (count > 0) {
    for (;;) {
      const int64_t q = nextBoundary(t, p, unit);
      // Stops on the last unit and does not step to the end, where the span would be empty. In
      // "hello wide world", moving 6-10 by five words gives 11-16 and returns 1.
      if (q >= len || steps == count) break;
      p = q;
      steps++;
    }
  } else {
    while (steps > count && p > 0) {
      p = prevBoundary(t, p, unit);
      steps--;
    }
  }
  s = {p, nextBoundary(t, p, unit)};
  return steps;
}

std::optional<Span> findText(const Text& t, Span s, std::u32string_view needle, bool backward,
                             bool ignoreCase) {
  if (needle.empty()) return std::nullopt;
  std::u32string hay = t.runes.substr(static_cast<size_t>(s.start),
                                      static_cast<size_t>(s.end - s.start));
  std::u32string want(needle);
  if (ignoreCase) {
    // Folding replaces one code point by one, so offsets found in the folded copy are valid in the
    // original text.
    for (char32_t& c : hay) c = base::unicode::ToLower(c);
    for (char32_t& c : want) c = base::unicode::ToLower(c);
  }
  const size_t at = backward ? hay.rfind(want) : hay.find(want);
  if (at == std::u32string::npos) return std::nullopt;
  // The match is relative to the searched span: "world" in 6-16 is found at 5, which is position
  // 11.
  const int64_t from = s.start + static_cast<int64_t>(at);
  return Span{from, from + static_cast<int64_t>(want.size())};
}

std::u16string rangeText(const Text& t, Span s, int64_t maxLength) {
  std::u16string out;
  for (int64_t i = s.start; i < s.end; i++) {
    char32_t c = t.runes[static_cast<size_t>(i)];
    // Surrogate values and numbers beyond Unicode cannot be encoded on their own and become the
    // replacement character.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c >= 0x10000) {
      c -= 0x10000;
      // For U+1F600 the remainder is 0xF600, which gives the pair D83D, DE00.
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  if (maxLength >= 0 && static_cast<size_t>(maxLength) < out.size()) {
    out.resize(static_cast<size_t>(maxLength));
    // `maxLength` counts UTF-16 units, so the cut may split a pair; the leftover high half is
    // replaced and the length stays as asked.
    if (!out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF) out.back() = 0xFFFD;
  }
  return out;
}

// ---- Attributes ----

bool Value::operator==(const Value& o) const {
  // Only the field chosen by `kind` counts; the other fields are ignored.
  if (kind != o.kind) return false;
  switch (kind) {
    case NotSupported:
      return true;
    case I4:
      return i4 == o.i4;
    case Bool:
      return b == o.b;
    case Str:
      return str == o.str;
    case R8:
      // Comparing bytes makes a NaN equal to itself, but 0.0 and -0.0 different.
      return std::memcmp(&r8, &o.r8, sizeof r8) == 0;
  }
  return false;
}

// Returns null in a gap between runs. The pointer leads into the run list and is valid only as
// long as that list is unchanged.
const platform::AccessTextRun* runAt(const Text& t, int64_t pos) {
  auto it = firstEndingAfter(t, pos);
  if (it == runsOf(t).end() || it->Start > pos) return nullptr;
  return &*it;
}

Value attributeAt(const platform::AccessNode& node, const platform::AccessTextRun* run, int attribute) {
  static const platform::AccessTextRun kEmpty;
  // Text without a run reads as a default run, so it goes through the same fallbacks as a run with
  // unset fields.
  const platform::AccessTextRun& r = run ? *run : kEmpty;
  Value v;
  auto i4 = [&](int32_t n) {
    v.kind = Value::I4;
    v.i4 = n;
  };
  auto boolean = [&](bool b) {
    v.kind = Value::Bool;
    v.b = b;
  };
  auto color = [&](const uint8_t c[4]) {
    // A colour with zero alpha counts as unset and leaves the value at its default. Otherwise the
    // first component is the lowest byte: 255, 128, 0 gives 33023.
    if (c[3] != 0) i4(c[0] + 256 * c[1] + 65536 * c[2]);
  };
  switch (attribute) {
    case kAttrBackgroundColor:
      color(r.Background);
      break;
    case kAttrFontName:
      v.kind = Value::Str;
      v.str = r.Family.empty() || r.Family == "system-ui" ? "Segoe UI" : r.Family;
      break;
    case kAttrFontSize:
      v.kind = Value::R8;
      // A size of 16 gives 12, and an unset size falls back to 14, which gives 10.5.
      v.r8 = r.Size > 0 ? static_cast<double>(r.Size) * 0.75 : 14 * 0.75;
      break;
    case kAttrFontWeight:
      i4(r.Weight > 0 ? static_cast<int32_t>(r.Weight) : 400);
      break;
    case kAttrForegroundColor:
      color(r.Color);
      break;
    case kAttrIsItalic:
      boolean(r.Italic);
      break;
    case kAttrIsReadOnly:
      boolean((node.States & platform::StateReadOnly) != 0);
      break;
    case kAttrStrikethroughStyle:
      i4(r.Strikethrough ? 1 : 0);
      break;
    case kAttrUnderlineStyle:
      i4(r.Underline ? 1 : 0);
      break;
    case kAttrStyleId:
      // Heading 2 gives 70002, and levels above 9 share 70009. The limit is applied before the
      // cast, so a huge level cannot overflow.
      i4(r.Heading <= 0 ? 70012 : 70000 + static_cast<int32_t>(std::min<int64_t>(r.Heading, 9)));
      break;
    default:
      break;
  }
  return v;
}

Format formatOf(const platform::AccessNode& node, const Text& t, Span s, int attribute) {
  const int64_t len = t.size();
  std::vector<int64_t> positions;
  if (s.start < s.end) {
    // One sample for each segment is enough, because no run begins or ends inside it.
    for (int64_t p = s.start; p < s.end; p = nextBoundary(t, p, UnitFormat)) positions.push_back(p);
  } else if (s.start < len) {
    positions.push_back(s.start);
  } else {
    // At the end of the text the last character decides; an empty text uses position 0, where no
    // run is found. `positions` thus has at least one entry.
    positions.push_back(len > 0 ? len - 1 : 0);
  }
  Format out;
  out.value = attributeAt(node, runAt(t, positions[0]), attribute);
  for (size_t i = 1; i < positions.size(); i++) {
    // Values are compared, not runs, so a change of weight does not make the font name mixed.
    if (!(attributeAt(node, runAt(t, positions[i]), attribute) == out.value)) {
      out.mixed = true;
      out.value = Value();
      break;
    }
  }
  return out;
}

std::optional<Span> findAttribute(const platform::AccessNode& node, const Text& t, Span s,
                                  int attribute, const Value& value, bool backward) {
  std::vector<Span> segments;
  for (int64_t p = s.start; p < s.end;) {
    // Cuts the last segment to the span, so a match does not reach outside it.
    const int64_t q = std::min(nextBoundary(t, p, UnitFormat), s.end);
    segments.push_back({p, q});
    p = q;
  }
  if (backward) std::reverse(segments.begin(), segments.end());
  for (const Span& seg : segments) {
    const Format f = formatOf(node, t, seg, attribute);
    // An unsupported value does not match even when the caller searches for one. The result is a
    // single segment: neighbours with the same value are not joined to it.
    if (!f.mixed && f.value.kind != Value::NotSupported && f.value == value) return seg;
  }
  return std::nullopt;
}

}  // namespace kivo::windows::uia
