/*
 * Converts identifiers, result codes and text between the program's forms and those of COM,
 * without Windows headers. Malformed identifiers and text give substitute values, not errors.
 */
#include "kivo/internal/webview2/com.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace kivo::webview2 {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

Guid guidOf(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '{' && c != '}' && c != '-') digits.push_back(c);
  }
  // Short text is padded with zeros and long text cut, so field never reads past the end.
  digits.resize(32, '0');
  auto field = [&](size_t at, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 16 + static_cast<uint64_t>(hexDigit(digits[at + i]));
    return v;
  };
  Guid g;
  g.Data1 = static_cast<uint32_t>(field(0, 8));
  g.Data2 = static_cast<uint16_t>(field(8, 4));
  g.Data3 = static_cast<uint16_t>(field(12, 4));
  // Digits from 16 on, two per byte: C000-000000000046 gives 0xC0 first and 0x46 last.
  for (size_t i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(field(16 + 2 * i, 2));
  return g;
}

base::Error hresultError(std::string_view operation, int32_t hr) {
  // The unsigned cast keeps a minus sign out of the text: failure codes are negative, and kE_FAIL
  // must read 0x80004005.
  return base::Error(
      fmt::format("kivo: {} failed (HRESULT {:#010x})", operation, static_cast<uint32_t>(hr)));
}

std::u16string toUTF16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto d = base::utf8::DecodeRune(s);
    s.remove_prefix(static_cast<size_t>(d.size));
    char32_t r = d.rune;
    if (r == 0) continue;
    // U+1F600 leaves 0xF600, split into 0x3D and 0x200, which gives the pair D83D DE00.
    if (r >= 0x10000) {
      r -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (r >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (r & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(r));
    }
  }
  return out;
}

std::string fromUTF16(const char16_t* s) {
  std::string out;
  if (s == nullptr) return out;
  for (size_t i = 0; s[i] != 0; ++i) {
    char32_t u = s[i];
    // Reading s[i + 1] stays in bounds because s[i] is not the terminator.
    if (u >= 0xD800 && u < 0xDC00 && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      u = 0x10000 + ((u - 0xD800) << 10) + (static_cast<char32_t>(s[i + 1]) - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      u = 0xFFFD;
    }
    base::utf8::AppendRune(out, u);
  }
  return out;
}

}  // namespace kivo::webview2
