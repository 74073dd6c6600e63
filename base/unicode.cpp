#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

#include "base/utf8.h"

namespace base::unicode {
namespace {

int32_t Mask(char32_t r) {
  if (r > utf8::kMaxRune) return 0;
  return U_GET_GC_MASK(static_cast<UChar32>(r));
}

}  // namespace

bool IsLetter(char32_t r) { return Mask(r) & U_GC_L_MASK; }
bool IsMark(char32_t r) { return Mask(r) & U_GC_M_MASK; }
bool IsNumber(char32_t r) { return Mask(r) & U_GC_N_MASK; }
bool IsDigit(char32_t r) { return Mask(r) & U_GC_ND_MASK; }
bool IsPunct(char32_t r) { return Mask(r) & U_GC_P_MASK; }
bool IsSymbol(char32_t r) { return Mask(r) & U_GC_S_MASK; }
bool IsControl(char32_t r) { return Mask(r) & U_GC_CC_MASK; }
bool IsUpper(char32_t r) { return Mask(r) & U_GC_LU_MASK; }
bool IsLower(char32_t r) { return Mask(r) & U_GC_LL_MASK; }
bool IsSpaceSeparator(char32_t r) { return Mask(r) & U_GC_ZS_MASK; }

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
      return true;
  }
  if (r < 0x100 || r > utf8::kMaxRune) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(r), UCHAR_WHITE_SPACE);
}

char32_t ToLower(char32_t r) {
  return r > utf8::kMaxRune ? r : static_cast<char32_t>(u_tolower(static_cast<UChar32>(r)));
}
char32_t ToUpper(char32_t r) {
  return r > utf8::kMaxRune ? r : static_cast<char32_t>(u_toupper(static_cast<UChar32>(r)));
}
char32_t ToTitle(char32_t r) {
  return r > utf8::kMaxRune ? r : static_cast<char32_t>(u_totitle(static_cast<UChar32>(r)));
}

namespace {

template <class F>
std::string MapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(f(b)));
      ++i;
      continue;
    }
    utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    utf8::AppendRune(out, d.rune == utf8::kRuneError ? d.rune : f(d.rune));
    i += static_cast<size_t>(d.size);
  }
  return out;
}

}  // namespace

std::string ToLower(std::string_view s) {
  return MapRunes(s, [](char32_t r) { return ToLower(r); });
}
std::string ToUpper(std::string_view s) {
  return MapRunes(s, [](char32_t r) { return ToUpper(r); });
}

std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  UChar buf[U16_MAX_LENGTH], folded[8];
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++i;
      continue;
    }
    utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    i += static_cast<size_t>(d.size);
    int32_t n = 0;
    U16_APPEND_UNSAFE(buf, n, static_cast<UChar32>(d.rune));
    UErrorCode status = U_ZERO_ERROR;
    int32_t m = u_strFoldCase(folded, 8, buf, n, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) {
      utf8::AppendRune(out, d.rune);
      continue;
    }
    for (int32_t k = 0; k < m;) {
      UChar32 c;
      U16_NEXT(folded, k, m, c);
      utf8::AppendRune(out, static_cast<char32_t>(c));
    }
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    utf8::Decoded x = utf8::DecodeRune(a.substr(i));
    utf8::Decoded y = utf8::DecodeRune(b.substr(j));
    i += static_cast<size_t>(x.size);
    j += static_cast<size_t>(y.size);
    if (x.rune == y.rune) continue;
    if (u_foldCase(static_cast<UChar32>(x.rune), U_FOLD_CASE_DEFAULT) !=
        u_foldCase(static_cast<UChar32>(y.rune), U_FOLD_CASE_DEFAULT)) {
      return false;
    }
  }
  return i == a.size() && j == b.size();
}

}  // namespace base::unicode
