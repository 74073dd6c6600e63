// The text-input algorithms the contract carries itself: UTF-16 offsets into UTF-8 text, the
// text context an input method reads around a client's selection (with the marked text cut
// out, so that reconversion does not see the composition it is replacing), and the pending
// range of an ended composition.
#include <algorithm>

#include "base/utf8.h"
#include "kivo/internal/platform/surface.h"

namespace kivo::platform {

namespace {

int64_t utf16Width(char32_t r) { return r >= 0x10000 && r <= 0x10FFFF ? 2 : 1; }

int64_t utf16Length(std::string_view text) {
  int64_t n = 0;
  base::utf8::ForEachRune(text, [&](char32_t r, size_t, size_t) { n += utf16Width(r); });
  return n;
}

}  // namespace

// Walks whole characters, using up `n` by each one's UTF-16 width. In "a😀b", index 2 falls inside
// the pair and gives byte 1, while index 3 gives byte 5.
size_t UTF16ByteOffset(std::string_view text, int64_t n) {
  size_t b = 0;
  while (b < text.size()) {
    base::utf8::Decoded d = base::utf8::DecodeRune(text.substr(b));
    int64_t w = utf16Width(d.rune);
    if (n < w) return b;
    n -= w;
    b += static_cast<size_t>(d.size);
  }
  return text.size();
}

TextContext ClientTextContext(TextInputClient& client, int64_t before, int64_t after) {
  TextSelection sel = client.Selection();
  int64_t caret = sel.Caret();
  std::optional<TextRange> mk = client.MarkedRange();
  bool marked = mk.has_value();
  int64_t mlo = 0, mhi = 0;
  if (marked) {
    mlo = std::max<int64_t>(0, std::min(mk->Start, mk->End));
    mhi = std::max<int64_t>(0, std::max(mk->Start, mk->End));
  }

  // The window is anchored at the start of the marked text when there is some, otherwise at the
  // caret.
  int64_t r = marked ? mlo : std::max<int64_t>(0, caret);
  int64_t lo = std::max<int64_t>(0, r - before);
  int64_t hi = r + after;
  if (marked) {
    // Widened to cover the whole marked range, however small `after` is; the cut below needs both
    // of its ends in the returned text.
    lo = std::min(lo, mlo);
    hi = std::max(hi, mhi);
  }

  auto [text, got] = client.TextForRange(TextRange{lo, hi});
  // The client may return another range than the one asked for, so all later offsets are based on
  // `s`, not `lo`.
  int64_t s = std::max<int64_t>(0, std::min(got.Start, got.End));
  int64_t e = std::max<int64_t>(0, std::max(got.Start, got.End));

  TextContext ctx;
  ctx.Start = s;
  bool removed = marked && mlo >= s && e >= mhi;
  if (removed) {
    size_t cutFrom = UTF16ByteOffset(text, mlo - s);
    size_t cutTo = UTF16ByteOffset(text, mhi - s);
    text.erase(cutFrom, cutTo - cutFrom);
  }
  int64_t d = mhi - mlo;
  int64_t length = utf16Length(text);

  // Maps a client offset into the cut text. With `s` 10 and marked text 12 to 15 removed, 17
  // becomes 4, and 13, inside the cut, becomes 2.
  auto relative = [&](int64_t p) {
    if (removed) {
      if (p >= mhi) {
        p -= d;
      } else if (p > mlo) {
        p = mlo;
      }
    }
    return std::max<int64_t>(0, std::min(length, p - s));
  };

  int64_t slo = std::max<int64_t>(0, std::min(sel.Range.Start, sel.Range.End));
  int64_t shi = std::max<int64_t>(0, std::max(sel.Range.Start, sel.Range.End));
  if (marked) {
    slo = std::min(slo, mlo);
    shi = std::max(shi, mhi);
  }
  ctx.SelStart = relative(slo);
  ctx.SelEnd = relative(shi);
  ctx.Caret = relative(caret);
  // During a composition, selection and caret collapse to the point where the marked text starts,
  // replacing the values just computed.
  if (marked) {
    int64_t at = relative(mlo);
    ctx.SelStart = ctx.SelEnd = ctx.Caret = at;
  }
  ctx.MarkedStart = mlo;
  ctx.MarkedEnd = mhi;
  ctx.MarkedRemoved = removed;
  ctx.Text = std::move(text);
  return ctx;
}

TextRange TextContext::Range(int64_t from, int64_t to) const {
  int64_t length = utf16Length(Text);
  int64_t start = Start + std::min(length, std::max<int64_t>(0, std::min(from, to)));
  int64_t end = Start + std::min(length, std::max<int64_t>(0, std::max(from, to)));
  // Undoes the cut: with Start 10 and marked text 12 to 15, offset 3 gives 16. Offset 2, exactly
  // at the cut, stays at 12, before the marked text.
  if (MarkedRemoved) {
    int64_t d = MarkedEnd - MarkedStart;
    if (start > MarkedStart) start += d;
    if (end > MarkedStart) end += d;
  }
  return TextRange{start, end};
}

void InputComposition::End(TextInputClient& client) {
  // The range must be read before UnmarkText. Without marked text, an earlier Pending is kept.
  if (std::optional<TextRange> marked = client.MarkedRange()) Pending = *marked;
  client.UnmarkText();
}

}  // namespace kivo::platform
