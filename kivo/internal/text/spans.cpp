#include "kivo/internal/text/spans.h"

#include <cstring>

namespace kivo::text {
namespace {

void putVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void putFloat(std::string& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

void putString(std::string& out, const std::string& s) {
  putVarint(out, s.size());
  out += s;
}

// Reads fields in order; after the first failure every read fails.
struct reader {
  std::string_view s;
  size_t i = 0;
  bool bad = false;

  uint64_t varint() {
    if (bad) return 0;
    uint64_t v = 0;
    for (int k = 0;; ++k) {
      if (i >= s.size() || k == 10) {
        bad = true;
        return 0;
      }
      auto b = static_cast<uint8_t>(s[i++]);
      if (k == 9 && b > 1) {
        bad = true;
        return 0;
      }
      v |= static_cast<uint64_t>(b & 0x7F) << (7 * k);
      if (b < 0x80) return v;
    }
  }
  std::string str() {
    uint64_t n = varint();
    if (bad) return {};
    if (n > s.size() - i) {
      bad = true;
      return {};
    }
    std::string out(s.substr(i, static_cast<size_t>(n)));
    i += static_cast<size_t>(n);
    return out;
  }
  float f32() {
    if (bad) return 0;
    if (s.size() - i < 4) {
      bad = true;
      return 0;
    }
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits |= static_cast<uint32_t>(static_cast<uint8_t>(s[i + k])) << (8 * k);
    i += 4;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  bool flag() {
    if (bad || i >= s.size()) return false;  // an ended input fails on the next read
    return s[i++] != 0;
  }
};

}  // namespace

std::string EncodeSpans(const std::vector<Span>& spans) {
  std::string out;
  for (const Span& sp : spans) {
    putVarint(out, static_cast<uint64_t>(std::max<int64_t>(sp.End, 0)));
    putString(out, sp.Family);
    putFloat(out, sp.Size);
    putVarint(out, static_cast<uint64_t>(std::max(sp.Weight, 0)));
    out.push_back(sp.Italic ? 1 : 0);
    putFloat(out, sp.LetterSpacing);
    putString(out, sp.Features);
    putFloat(out, sp.ObjectWidth);
    putFloat(out, sp.ObjectHeight);
    putString(out, sp.Lang);
  }
  return out;
}

std::vector<Span> DecodeSpans(std::string_view s) {
  std::vector<Span> out;
  reader r{s};
  while (r.i < s.size()) {
    Span sp;
    uint64_t end = r.varint();
    sp.End = end > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(end);
    sp.Family = r.str();
    sp.Size = r.f32();
    uint64_t w = r.varint();
    sp.Weight = w > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(w);
    sp.Italic = r.flag();
    sp.LetterSpacing = r.f32();
    sp.Features = r.str();
    sp.ObjectWidth = r.f32();
    sp.ObjectHeight = r.f32();
    sp.Lang = r.str();
    if (r.bad) break;
    out.push_back(std::move(sp));
  }
  return out;
}

}  // namespace kivo::text
