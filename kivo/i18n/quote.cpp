/*
 * Reads the text one UTF-8 rune at a time and appends each, between two double quotes, as itself,
 * as a backslash escape or as a numeric escape; isPrint decides once quotes and backslashes are
 * handled.
 */
#include "kivo/i18n/quote.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/utf8.h"

namespace kivo::i18n {
namespace {

bool isPrint(char32_t r) {
  if (r == ' ') return true;
  if (r < 0x20 || r == 0x7F) return false;
  return base::unicode::IsLetter(r) || base::unicode::IsMark(r) || base::unicode::IsNumber(r) || base::unicode::IsPunct(r) ||
         base::unicode::IsSymbol(r);
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    auto d = base::utf8::DecodeRune(s);
    // An encoded U+FFFD takes three bytes, so size 1 marks an undecodable byte, whose raw value is
    // written, 0xFF as \xff.
    if (d.rune == 0xFFFD && d.size == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[0]));
    } else if (d.rune == '"' || d.rune == '\\') {
      out += '\\';
      out += static_cast<char>(d.rune);
    } else if (isPrint(d.rune)) {
      out.append(s.substr(0, d.size));
    } else {
      switch (d.rune) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (d.rune < 0x80) out += fmt::format("\\x{:02x}", static_cast<unsigned>(d.rune));
          else if (d.rune < 0x10000) out += fmt::format("\\u{:04x}", static_cast<unsigned>(d.rune));
          else out += fmt::format("\\U{:08x}", static_cast<unsigned>(d.rune));
      }
    }
    s.remove_prefix(d.size);
  }
  out += '"';
  return out;
}

}  // namespace kivo::i18n
