/*
 * Collapses white space and shortens text by code points rather than bytes, so that a multi-byte
 * character is never split by a cut.
 */
#include "internal/web/text_util.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace murlo::web {

std::string CollapseSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t space = 0;
    size_t size = 1;
    if (c < 0x80) {
      space = (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
    } else {
      base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(i));
      size = static_cast<size_t>(d.size);
      if (base::unicode::IsSpace(d.rune)) space = size;
    }
    if (space > 0) {
      // The space is written only once another character follows, and not while out is empty,
      // which trims both ends.
      pending_space = !out.empty();
      i += space;
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
    }
    out.append(s.data() + i, size);
    i += size;
  }
  return out;
}

std::string Clip(std::string_view text, size_t n) {
  std::string_view head = base::utf8::TruncateRunes(text, n);
  // Equal sizes mean nothing was cut; a cut result has n code points plus the ellipsis.
  if (head.size() == text.size()) return std::string(text);
  std::string out(head);
  out += "…";
  return out;
}

}  // namespace murlo::web
