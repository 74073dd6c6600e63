/*
 * Converts between bytes and base64 text through one encoder and one decoder that take the
 * alphabet as a parameter; the public functions only choose the alphabet and the padding rule.
 * Both work on groups of three bytes and four characters held in a 24-bit value, and treat a
 * shorter last group apart. The decoder stops at the first fault and returns an error with a byte
 * offset, not partial output.
 */
#include "base/base64.h"

namespace base::base64 {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string EncodeWith(const char* alphabet, const uint8_t* p, size_t n, bool padding) {
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  size_t rest = n - i;
  if (rest) {
    // A single last byte 0x4D gives v = 0x4D0000, so indices 19 and 16: "TQ".
    uint32_t v = uint32_t{p[i]} << 16;
    if (rest == 2) v |= uint32_t{p[i + 1]} << 8;
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) {
      out.push_back(alphabet[(v >> 6) & 63]);
    } else if (padding) {
      out.push_back('=');
    }
    if (padding) out.push_back('=');
  }
  return out;
}

Result<std::vector<uint8_t>> DecodeWith(const char* alphabet, std::string_view s, bool padding) {
  int8_t table[256];
  for (auto& t : table) t = -1;
  for (int k = 0; k < 64; ++k) table[static_cast<unsigned char>(alphabet[k])] = static_cast<int8_t>(k);
  auto illegal = [](size_t at) {
    return Error("illegal base64 data at input byte " + std::to_string(at));
  };
  std::vector<uint8_t> out;
  out.reserve(s.size() / 4 * 3);
  size_t i = 0;
  while (i < s.size()) {
    uint32_t v = 0;
    int got = 0;
    size_t start = i;
    for (; got < 4 && i < s.size(); ++got, ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      // Leaves i on the '=', so the padding loop below can count it.
      if (c == '=') break;
      if (table[c] < 0) return illegal(i);
      v = (v << 6) | static_cast<uint32_t>(table[c]);
    }
    if (got == 4) {
      out.push_back(static_cast<uint8_t>(v >> 16));
      out.push_back(static_cast<uint8_t>(v >> 8));
      out.push_back(static_cast<uint8_t>(v));
      continue;
    }
    // A short final quantum: 2 or 3 characters, then padding when required.
    if (got < 2) return illegal(got == 0 ? i : start);
    size_t pad = 4 - static_cast<size_t>(got);
    if (padding) {
      for (size_t k = 0; k < pad; ++k, ++i) {
        if (i >= s.size() || s[i] != '=') return illegal(i);
      }
    }
    // Rejects text after the padding, and also any '=' when padding is off, since i still points
    // at it.
    if (i != s.size()) return illegal(i);
    // Aligns the short group to 24 bits. Two characters carry 12 bits for one byte, so the spare
    // bits must be zero: "TQ" gives 0x4D0000 and passes, "TR" gives 0x4D1000 and fails.
    v <<= 6 * (4 - got);
    uint32_t leftover = got == 2 ? (v & 0xFFFF) : (v & 0xFF);
    if (leftover != 0) return illegal(start + static_cast<size_t>(got) - 1);
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (got == 3) out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

}  // namespace

std::string Encode(const uint8_t* data, size_t size) { return EncodeWith(kStd, data, size, true); }

std::string EncodeURL(const uint8_t* data, size_t size, bool padding) {
  return EncodeWith(kURL, data, size, padding);
}

Result<std::vector<uint8_t>> Decode(std::string_view text) { return DecodeWith(kStd, text, true); }

Result<std::vector<uint8_t>> DecodeURL(std::string_view text, bool padding) {
  return DecodeWith(kURL, text, padding);
}

}  // namespace base::base64
