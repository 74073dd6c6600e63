#include "kivo/internal/text/spans.h"

#include <algorithm>
#include <cstring>

#include "base/strings.h"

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

void EncodeSpan(std::string& out, const Span& sp) {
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

std::string EncodeSpans(const std::vector<Span>& spans) {
  std::string out;
  for (const Span& sp : spans) EncodeSpan(out, sp);
  return out;
}

namespace {

// Unpacks the records of a key from byte `from` on (the start of a record) onto out, and the
// byte each of them ends at onto ends.
void decodeFrom(std::string_view s, size_t from, std::vector<Span>& out, std::vector<size_t>& ends) {
  reader r{s, std::min(from, s.size())};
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
    ends.push_back(r.i);
  }
}

}  // namespace

std::vector<Span> DecodeSpans(std::string_view s) {
  std::vector<Span> out;
  std::vector<size_t> ends;
  decodeFrom(s, 0, out, ends);
  return out;
}

const std::vector<Span>& SpanDecoder::Joined(const std::string& key) {
  constexpr size_t kKept = 4;
  // A key asked for again is looked for among all before any is compared for what it shares.
  for (size_t i = 0; i < joined_.size(); ++i) {
    if (joined_[i].key == key) {
      std::rotate(joined_.begin() + static_cast<std::ptrdiff_t>(i), joined_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                  joined_.end());
      return joined_.back().spans;
    }
  }
  size_t best = joined_.size(), shared = 0;
  for (size_t i = 0; i < joined_.size(); ++i) {
    const size_t n = base::strings::SharedPrefix(joined_[i].key, key);
    if (n > shared) {
      shared = n;
      best = i;
    }
  }
  joinedKey d;
  if (best < joined_.size()) {
    // The records that end within the shared bytes read the same in both keys, and joined into
    // the same spans up to the one the last of them went into, which ended there then. The
    // remembered key is taken over in place (a streamed text's key grows by a record or two
    // while it holds thousands): only the bytes and records after the shared ones change.
    d = std::move(joined_[best]);
    joined_.erase(joined_.begin() + static_cast<std::ptrdiff_t>(best));
    const auto records = static_cast<size_t>(std::upper_bound(d.ends.begin(), d.ends.end(), shared) - d.ends.begin());
    if (records > 0) {
      const size_t last = records - 1;
      d.spans.resize(d.into[last] + 1);
      d.spans.back().End = d.upTo[last];
    } else {
      d.spans.clear();
    }
    d.ends.resize(records);
    d.into.resize(records);
    d.upTo.resize(records);
    d.key.resize(shared);
    d.key.append(key, shared);
  } else {
    d.key = key;
  }
  std::vector<Span> more;
  std::vector<size_t> moreEnds;
  decodeFrom(d.key, d.ends.empty() ? 0 : d.ends.back(), more, moreEnds);
  for (size_t i = 0; i < more.size(); ++i) {
    bool alike = false;
    if (!d.spans.empty()) {
      Span& last = d.spans.back();
      const int64_t end = more[i].End;
      more[i].End = last.End;
      alike = more[i] == last;
      more[i].End = end;
      if (alike) last.End = std::max(last.End, end);
    }
    if (!alike) d.spans.push_back(std::move(more[i]));
    d.ends.push_back(moreEnds[i]);
    d.into.push_back(static_cast<uint32_t>(d.spans.size() - 1));
    d.upTo.push_back(d.spans.back().End);
  }
  if (joined_.size() >= kKept) joined_.erase(joined_.begin());
  joined_.push_back(std::move(d));
  return joined_.back().spans;
}

}  // namespace kivo::text
