/*
 * Trims, splits, searches and rewrites text held in string views. The trimming and splitting
 * functions return views into the caller's bytes without copying, so their results last only as
 * long as that storage; ReplaceAll and ToLowerASCII build new strings. White space is recognised
 * by decoding UTF-8, while separators and cutsets are matched as bytes. Split and the
 * empty-pattern case of ReplaceAll both end up in SplitN.
 */
#include "base/strings.h"

#include <algorithm>
#include <cstring>

#include "base/unicode.h"
#include "base/utf8.h"

namespace base::strings {

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    utf8::Decoded d = utf8::DecodeRune(s.substr(start));
    // Size 1 with kRuneError marks an invalid byte, which is kept as text. A real U+FFFD takes
    // three bytes.
    if (d.size == 1 && d.rune == utf8::kRuneError) break;
    if (!unicode::IsSpace(d.rune)) break;
    start += static_cast<size_t>(d.size);
  }
  size_t end = s.size();
  while (end > start) {
    // The view begins at start, so the backward scan cannot reach into what the first loop
    // removed.
    utf8::Decoded d = utf8::DecodeLastRune(s.substr(start, end - start));
    if (d.size == 1 && d.rune == utf8::kRuneError) break;
    if (!unicode::IsSpace(d.rune)) break;
    end -= static_cast<size_t>(d.size);
  }
  return s.substr(start, end - start);
}

std::string_view TrimLeft(std::string_view s, std::string_view cutset) {
  size_t i = s.find_first_not_of(cutset);
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

std::string_view TrimRight(std::string_view s, std::string_view cutset) {
  size_t i = s.find_last_not_of(cutset);
  return i == std::string_view::npos ? std::string_view() : s.substr(0, i + 1);
}

std::string_view Trim(std::string_view s, std::string_view cutset) {
  return TrimRight(TrimLeft(s, cutset), cutset);
}

std::string_view TrimPrefix(std::string_view s, std::string_view prefix) {
  // substr shortens the count to what s has, so an s shorter than prefix just compares unequal.
  return s.substr(0, prefix.size()) == prefix ? s.substr(prefix.size()) : s;
}

size_t SharedPrefix(std::string_view a, std::string_view b) {
  const size_t m = std::min(a.size(), b.size());
  // Each loop resumes where the coarser one stopped. If long texts part at byte 1100, the first
  // loop reaches 1024, the second 1088, and the last walks 12 bytes.
  size_t i = 0;
  while (i + 1024 <= m && std::memcmp(a.data() + i, b.data() + i, 1024) == 0) i += 1024;
  while (i + 64 <= m && std::memcmp(a.data() + i, b.data() + i, 64) == 0) i += 64;
  while (i < m && a[i] == b[i]) ++i;
  return i;
}

std::string_view TrimSuffix(std::string_view s, std::string_view suffix) {
  // The size check must come first, or the unsigned subtraction would wrap and substr would throw.
  if (s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix) {
    return s.substr(0, s.size() - suffix.size());
  }
  return s;
}

std::vector<std::string_view> SplitN(std::string_view s, std::string_view sep, int n) {
  std::vector<std::string_view> out;
  if (n == 0) return out;
  if (sep.empty()) {
    size_t i = 0;
    while (i < s.size()) {
      // One slot is left for the uncut rest, which may hold several sequences.
      if (n > 0 && static_cast<int>(out.size()) == n - 1) {
        out.push_back(s.substr(i));
        return out;
      }
      size_t size = static_cast<size_t>(utf8::DecodeRune(s.substr(i)).size);
      out.push_back(s.substr(i, size));
      i += size;
    }
    return out;
  }
  size_t start = 0;
  // At most n - 1 cuts: "a:b:c" with n = 2 is cut once, leaving "b:c" for the push after the loop.
  while (n < 0 || static_cast<int>(out.size()) < n - 1) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  out.push_back(s.substr(start));
  return out;
}

std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  return SplitN(s, sep, -1);
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = 0;
  bool in_field = false;
  while (i < s.size()) {
    utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    bool space = !(d.size == 1 && d.rune == utf8::kRuneError) && unicode::IsSpace(d.rune);
    if (space && in_field) {
      out.push_back(s.substr(start, i - start));
      in_field = false;
    } else if (!space && !in_field) {
      start = i;
      in_field = true;
    }
    i += static_cast<size_t>(d.size);
  }
  // A field that runs to the end has no space after it to close it.
  if (in_field) out.push_back(s.substr(start));
  return out;
}

CutResult Cut(std::string_view s, std::string_view sep) {
  size_t at = s.find(sep);
  if (at == std::string_view::npos) return {s, {}, false};
  // An empty sep is found at 0, giving an empty before and all of s after.
  return {s.substr(0, at), s.substr(at + sep.size()), true};
}

std::string ReplaceAll(std::string_view s, std::string_view old_text, std::string_view new_text) {
  if (old_text.empty()) {
    // Go inserts the replacement before every UTF-8 sequence and at the end.
    std::string out(new_text);
    for (std::string_view part : Split(s, "")) {
      out.append(part);
      out.append(new_text);
    }
    return out;
  }
  std::string out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(old_text, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start));
    out.append(new_text);
    // The search goes on in s past the match, so inserted text is never matched again.
    start = at + old_text.size();
  }
  out.append(s.substr(start));
  return out;
}

bool Contains(std::string_view s, std::string_view sub) {
  return s.find(sub) != std::string_view::npos;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 sequences lie outside A to Z and pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace base::strings
