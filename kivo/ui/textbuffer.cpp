#include "kivo/ui/textbuffer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/unicode.h"
#include "base/utf8.h"

namespace kivo::ui {

namespace {

bool isASCII(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  }
  return true;
}

// Code points and UTF-16 units of s.
std::pair<int64_t, int64_t> countSegment(std::string_view s) {
  if (isASCII(s)) return {static_cast<int64_t>(s.size()), static_cast<int64_t>(s.size())};
  rope::Summary sum = rope::Summarize(s);
  return {sum.Runes, sum.Units};
}

int unitsOf(char32_t r) { return r > 0xFFFF ? 2 : 1; }

// A walk of k code points from byte b of s: where it ends, and the UTF-16 units it passed.
// Runs of ASCII go eight bytes at a time, so that a long paragraph costs little more than
// a scan of its bytes.
struct walked {
  int64_t byte = 0, units = 0;
};

walked walkRunes(std::string_view s, int64_t b, int64_t k) {
  walked w{b, 0};
  const char* p = s.data();
  int64_t size = static_cast<int64_t>(s.size());
  while (k > 0 && w.byte < size) {
    while (k >= 8 && w.byte + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, p + w.byte, 8);
      if (word & 0x8080808080808080ull) break;
      w.byte += 8;
      w.units += 8;
      k -= 8;
    }
    if (k == 0) break;
    if (static_cast<unsigned char>(p[w.byte]) < 0x80) {
      ++w.byte;
      ++w.units;
    } else {
      base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(static_cast<size_t>(w.byte)));
      w.byte += d.size;
      w.units += unitsOf(d.rune);
    }
    --k;
  }
  return w;
}

}  // namespace

int64_t countUnits(std::string_view s) {
  if (isASCII(s)) return static_cast<int64_t>(s.size());
  return countSegment(s).second;
}

bool isWordRune(char32_t r) {
  if (r < 0x80) {
    return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '_';
  }
  return base::unicode::IsLetter(r) || base::unicode::IsDigit(r);
}

void paragraph::clearCache() {
  layout.reset();
  compose.clear();
  spans.clear();
  h = 0;
}

// ---- buffer: whole-text operations ----

std::string buffer::string() const {
  if (!indexed) return s;
  return bytes(0, byteLen());
}

std::string buffer::bytes(int64_t from, int64_t to) const {
  if (from >= to) return {};
  if (!indexed) return s.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
  return rope::Text(root).Slice(from, to);
}

void buffer::resize(int64_t need) {
  paras.clear();
  size_t want = static_cast<size_t>(need);
  if (paras.capacity() < want || paras.capacity() > 4 * want) {
    std::vector<paragraph> fresh;
    fresh.reserve(want);
    fresh.resize(want);
    paras.swap(fresh);
  } else {
    paras.resize(want);
  }
}

void buffer::set(std::string_view text) {
  indexed = false;
  root.reset();
  s.assign(text);
  resize(static_cast<int64_t>(std::count(s.begin(), s.end(), '\n')) + 1);
  int64_t runes = 0, u = 0;
  size_t from = 0;
  size_t i = 0;
  for (size_t nl = s.find('\n'); nl != std::string::npos; nl = s.find('\n', from)) {
    auto [r, w] = countSegment(std::string_view(s).substr(from, nl + 1 - from));
    runes += r;
    u += w;
    ++i;
    paras[i].rune = runes;
    paras[i].byte = static_cast<int64_t>(nl + 1);
    paras[i].units = u;
    from = nl + 1;
  }
  auto [r, w] = countSegment(std::string_view(s).substr(from));
  n = runes + r;
  units = u + w;
  ++version;
}

void buffer::append(std::string_view tail) {
  // Code points before the last lead byte of the text read the same whatever follows it: only
  // from that byte on can the tail complete a sequence cut short. An ASCII byte, or four or more
  // continuation bytes, end the text's last code point already.
  size_t j = s.size();
  for (size_t k = 1; k <= 4 && k <= s.size(); ++k) {
    const auto c = static_cast<unsigned char>(s[s.size() - k]);
    if (c < 0x80) break;
    if (c >= 0xC0) {
      j = s.size() - k;
      break;
    }
  }
  auto [r0, w0] = countSegment(std::string_view(s).substr(j));
  int64_t runes = n - r0, u = units - w0;
  paras.back().clearCache();
  s.append(tail);
  // Bytes from j to the old end are no line feeds: the new paragraphs begin in the tail.
  size_t from = j;
  for (size_t nl = s.find('\n', from); nl != std::string::npos; nl = s.find('\n', from)) {
    auto [r, w] = countSegment(std::string_view(s).substr(from, nl + 1 - from));
    runes += r;
    u += w;
    paragraph& p = paras.emplace_back();
    p.rune = runes;
    p.byte = static_cast<int64_t>(nl + 1);
    p.units = u;
    from = nl + 1;
  }
  auto [r, w] = countSegment(std::string_view(s).substr(from));
  n = runes + r;
  units = u + w;
  ++version;
}

size_t buffer::cutBack(size_t keep) {
  if (keep >= s.size()) return s.size();
  // The code points before the last lead byte up to keep read the same whatever follows (see
  // append): the cut goes there, and the counts lose those of the bytes after it.
  size_t j = keep;
  for (size_t k = 1; k <= 4 && k <= keep; ++k) {
    const auto c = static_cast<unsigned char>(s[keep - k]);
    if (c < 0x80) break;
    if (c >= 0xC0) {
      j = keep - k;
      break;
    }
  }
  auto [r, w] = countSegment(std::string_view(s).substr(j));
  n -= r;
  units -= w;
  // The paragraphs that begin after the cut go with their line feeds.
  while (paras.size() > 1 && paras.back().byte > static_cast<int64_t>(j)) paras.pop_back();
  paras.back().clearCache();
  s.resize(j);
  ++version;
  return j;
}

void buffer::setSnapshot(const TextSnapshot& snap) {
  s.clear();
  indexed = true;
  root = snap.root;
  rope::Summary sum = rope::Sum(root);
  n = sum.Runes;
  units = sum.Units;
  resize(sum.Lines + 1);
  ++version;
}

// ---- buffer: paragraphs and conversions ----

int64_t buffer::start(int64_t p) const {
  if (!indexed) return paras[static_cast<size_t>(p)].rune;
  return rope::Prefix(root, rope::LineStart(root, p)).Runes;
}

std::pair<int64_t, int64_t> buffer::next(int64_t p) const {
  if (!indexed) {
    if (p + 1 < count()) {
      const paragraph& q = paras[static_cast<size_t>(p + 1)];
      return {q.rune, q.byte};
    }
    return {n, static_cast<int64_t>(s.size())};
  }
  if (p + 1 <= rope::Sum(root).Lines) {
    int64_t b = rope::LineStart(root, p + 1);
    return {rope::Prefix(root, b).Runes, b};
  }
  return {n, byteLen()};
}

int64_t buffer::end(int64_t p) const {
  if (p + 1 >= count()) return n;
  return next(p).first - 1;
}

int64_t buffer::byteLen() const { return indexed ? rope::Sum(root).Bytes : static_cast<int64_t>(s.size()); }

int64_t buffer::para(int64_t pos) const {
  if (indexed) return rope::Prefix(root, rope::ByteOfRune(root, pos)).Lines;
  auto it = std::upper_bound(paras.begin(), paras.end(), pos,
                             [](int64_t v, const paragraph& q) { return v < q.rune; });
  if (it == paras.begin()) return 0;
  return static_cast<int64_t>(it - paras.begin()) - 1;
}

int64_t buffer::byteOf(int64_t pos) const {
  pos = std::clamp<int64_t>(pos, 0, n);
  if (indexed) return rope::ByteOfRune(root, pos);
  int64_t p = para(pos);
  const paragraph& q = paras[static_cast<size_t>(p)];
  auto [nr, nb] = next(p);
  if (nb - q.byte == nr - q.rune) return q.byte + (pos - q.rune);
  return walkRunes(s, q.byte, pos - q.rune).byte;
}

int64_t buffer::utf16At(int64_t pos) const {
  pos = std::clamp<int64_t>(pos, 0, n);
  if (indexed) return rope::Prefix(root, rope::ByteOfRune(root, pos)).Units;
  int64_t p = para(pos);
  const paragraph& q = paras[static_cast<size_t>(p)];
  auto [nr, nb] = next(p);
  if (nb - q.byte == nr - q.rune) return q.units + (pos - q.rune);
  return q.units + walkRunes(s, q.byte, pos - q.rune).units;
}

std::pair<int64_t, int64_t> buffer::runeOfByte(int64_t b) const {
  b = std::clamp<int64_t>(b, 0, byteLen());
  if (indexed) {
    int64_t r = rope::RuneOfByte(root, b);
    return {r, rope::ByteOfRune(root, r)};
  }
  // A paragraph starts after a line feed, which ends any sequence: its first byte starts a
  // code point.
  auto it = std::upper_bound(paras.begin(), paras.end(), b,
                             [](int64_t v, const paragraph& q) { return v < q.byte; });
  const paragraph& q = *(it - 1);
  auto [nr, nb] = next(static_cast<int64_t>(it - paras.begin()) - 1);
  if (nb - q.byte == nr - q.rune) return {q.rune + (b - q.byte), b};
  const std::string_view v(s);
  int64_t r = q.rune, at = q.byte;
  while (at < b) {
    if (at + 8 <= b) {  // runs of ASCII eight bytes at a time, as in walkRunes
      uint64_t word;
      std::memcpy(&word, v.data() + at, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        at += 8;
        r += 8;
        continue;
      }
    }
    int64_t size = base::utf8::DecodeRune(v.substr(static_cast<size_t>(at))).size;
    if (at + size > b) break;
    at += size;
    ++r;
  }
  return {r, at};
}

std::pair<int64_t, int64_t> buffer::offsets(int64_t pos) const {
  pos = std::clamp<int64_t>(pos, 0, n);
  int64_t p = para(pos);
  const paragraph& q = paras[static_cast<size_t>(p)];
  auto [nr, nb] = next(p);
  if (nb - q.byte == nr - q.rune) return {q.byte + (pos - q.rune), q.units + (pos - q.rune)};
  walked w = walkRunes(s, q.byte, pos - q.rune);
  return {w.byte, q.units + w.units};
}

int64_t buffer::runeAtUTF16(int64_t u) const {
  u = std::clamp<int64_t>(u, 0, units);
  if (indexed) return rope::RuneOfUnit(root, u);
  auto it = std::upper_bound(paras.begin(), paras.end(), u,
                             [](int64_t v, const paragraph& q) { return v < q.units; });
  int64_t p = it == paras.begin() ? 0 : static_cast<int64_t>(it - paras.begin()) - 1;
  const paragraph& q = paras[static_cast<size_t>(p)];
  auto [nr, nb] = next(p);
  if (nb - q.byte == nr - q.rune) return q.rune + (u - q.units);
  std::string_view v(s);
  int64_t r = q.rune, cu = q.units, b = q.byte;
  while (b < nb) {
    base::utf8::Decoded d = base::utf8::DecodeRune(v.substr(static_cast<size_t>(b)));
    int w = unitsOf(d.rune);
    if (cu + w > u) break;
    cu += w;
    ++r;
    b += d.size;
  }
  return r;
}

std::string buffer::slice(int64_t a, int64_t b) const {
  if (a == b) return {};
  if (indexed) {
    int64_t lo = std::clamp<int64_t>(std::min(a, b), 0, n);
    int64_t hi = std::clamp<int64_t>(std::max(a, b), 0, n);
    return bytes(rope::ByteOfRune(root, lo), rope::ByteOfRune(root, hi));
  }
  return bytes(byteOf(a), byteOf(b));
}

std::string buffer::text(int64_t p) const {
  int64_t from = indexed ? rope::LineStart(root, p) : paras[static_cast<size_t>(p)].byte;
  int64_t to = next(p).second;
  if (p + 1 < count()) --to;  // the line feed
  return bytes(from, to);
}

std::pair<char32_t, int> buffer::decodeAt(int64_t b) const {
  if (indexed) {
    auto [r, size] = rope::Text(root).RuneAt(b);
    return {r, size};
  }
  if (b < 0 || b >= static_cast<int64_t>(s.size())) return {0, 0};
  base::utf8::Decoded d = base::utf8::DecodeRune(std::string_view(s).substr(static_cast<size_t>(b)));
  return {d.rune, d.size};
}

std::pair<char32_t, int> buffer::decodeBefore(int64_t b) const {
  if (b <= 0) return {0, 0};
  int64_t from = std::max<int64_t>(0, b - 4);
  std::string window = indexed ? rope::Text(root).Slice(from, b) : s.substr(static_cast<size_t>(from), static_cast<size_t>(b - from));
  base::utf8::Decoded d = base::utf8::DecodeLastRune(window);
  return {d.rune, d.size};
}

char32_t buffer::runeAt(int64_t pos) const { return decodeAt(byteOf(pos)).first; }

// ---- buffer: edits ----

replaced buffer::replace(int64_t a, int64_t b, std::string_view text) {
  replaced out;
  int64_t e = para(a);
  int64_t f = para(b) + 1;
  out.first = e;
  out.old.assign(paras.begin() + e, paras.begin() + f);
  int64_t feeds = static_cast<int64_t>(std::count(text.begin(), text.end(), '\n'));

  if (indexed) {
    root = rope::Replace(root, a, b, text);
    rope::Summary sum = rope::Sum(root);
    n = sum.Runes;
    units = sum.Units;
    paras.erase(paras.begin() + e + 1, paras.begin() + f);
    paras.insert(paras.begin() + e + 1, static_cast<size_t>(feeds), paragraph{});
    paras[static_cast<size_t>(e)] = paragraph{};
    ++version;
    out.count = feeds + 1;
    return out;
  }

  auto [ba, ua] = offsets(a);
  auto [bb, ub] = b == a ? std::pair<int64_t, int64_t>{ba, ua} : offsets(b);
  const int64_t dBytes = static_cast<int64_t>(text.size()) + ba - bb;
  s.replace(static_cast<size_t>(ba), static_cast<size_t>(bb - ba), text);

  // The edited bytes are decoded again together with their neighbours: a sequence left open
  // just before the edit or in the text may now be completed by the bytes that come to
  // follow it, so the code points of the edit are not simply those of the text. The walk
  // starts at the earliest byte at most three before the edit that begins a code point
  // (nothing further back can reach the edit; a line feed is never part of a longer
  // sequence, so the paragraph's first byte bounds it) and ends where it meets a code point
  // boundary of the old text after the edit, from which on the two decodings agree.
  const std::string_view v(s);
  int64_t from = ba;
  for (int64_t i = std::max(paras[static_cast<size_t>(e)].byte, ba - 3); i < ba; ++i) {
    if (base::utf8::RuneStart(static_cast<unsigned char>(v[static_cast<size_t>(i)]))) {
      from = i;
      break;
    }
  }
  // Before the edit the bytes are those of the old text, whose boundaries from and ba are.
  auto [headRunes, headUnits] = countSegment(v.substr(static_cast<size_t>(from), static_cast<size_t>(ba - from)));
  const int64_t runeFrom = a - headRunes, unitFrom = ua - headUnits;
  const int64_t after = ba + static_cast<int64_t>(text.size());  // the old bb
  int64_t p = from, runes = 0, u = 0;        // the new decode from `from`
  int64_t old = after, oldRunes = 0, oldUnits = 0;  // the old decode from bb
  std::vector<paragraph> fresh;
  fresh.reserve(static_cast<size_t>(feeds));
  for (;;) {
    if (p >= after) {
      while (old < p) {
        base::utf8::Decoded d = base::utf8::DecodeRune(v.substr(static_cast<size_t>(old)));
        old += d.size;
        ++oldRunes;
        oldUnits += unitsOf(d.rune);
      }
      if (old == p) break;
    }
    const auto c = static_cast<unsigned char>(v[static_cast<size_t>(p)]);
    if (c < 0x80) {
      ++p;
      ++runes;
      ++u;
      if (c == '\n') {
        paragraph q;
        q.rune = runeFrom + runes;
        q.byte = p;
        q.units = unitFrom + u;
        fresh.push_back(std::move(q));
      }
      continue;
    }
    base::utf8::Decoded d = base::utf8::DecodeRune(v.substr(static_cast<size_t>(p)));
    p += d.size;
    ++runes;
    u += unitsOf(d.rune);
  }
  const int64_t dRunes = runes - (headRunes + (b - a) + oldRunes);
  const int64_t dUnits = u - (headUnits + (ub - ua) + oldUnits);
  n += dRunes;
  units += dUnits;

  // Records e + 1 .. f - 1 began inside the removed range: the fresh ones take their place.
  size_t oldInner = static_cast<size_t>(f - e - 1);
  size_t at = static_cast<size_t>(e + 1);
  if (fresh.size() > oldInner) {
    paras.insert(paras.begin() + static_cast<ptrdiff_t>(at + oldInner), fresh.size() - oldInner, paragraph{});
  } else if (fresh.size() < oldInner) {
    paras.erase(paras.begin() + static_cast<ptrdiff_t>(at + fresh.size()),
                paras.begin() + static_cast<ptrdiff_t>(at + oldInner));
  }
  for (size_t i = 0; i < fresh.size(); ++i) paras[at + i] = std::move(fresh[i]);
  paras[static_cast<size_t>(e)].clearCache();
  for (size_t i = at + static_cast<size_t>(feeds); i < paras.size(); ++i) {
    paras[i].rune += dRunes;
    paras[i].byte += dBytes;
    paras[i].units += dUnits;
  }
  ++version;
  out.count = feeds + 1;
  return out;
}

// ---- buffer: words ----

int64_t buffer::nextWord(int64_t pos) const {
  int64_t p = std::clamp<int64_t>(pos, 0, n);
  int64_t b = byteOf(p);
  for (bool word : {false, true}) {
    while (p < n) {
      auto [r, size] = decodeAt(b);
      if (isWordRune(r) == word) {
        ++p;
        b += size;
      } else {
        break;
      }
    }
  }
  return p;
}

int64_t buffer::prevWord(int64_t pos) const {
  int64_t p = std::clamp<int64_t>(pos, 0, n);
  int64_t b = byteOf(p);
  for (bool word : {false, true}) {
    while (p > 0) {
      auto [r, size] = decodeBefore(b);
      if (isWordRune(r) == word) {
        --p;
        b -= size;
      } else {
        break;
      }
    }
  }
  return p;
}

std::pair<int64_t, int64_t> buffer::wordAt(int64_t pos) const {
  if (n == 0) return {0, 0};
  int64_t i = std::clamp<int64_t>(pos, 0, n - 1);
  int64_t bi = byteOf(i);
  auto [ri, si] = decodeAt(bi);
  bool word = isWordRune(ri);
  int64_t start = i, bs = bi;
  while (start > 0) {
    auto [r, size] = decodeBefore(bs);
    if (r == '\n' || isWordRune(r) != word) break;
    --start;
    bs -= size;
  }
  int64_t end = i, be = bi;
  while (end < n) {
    auto [r, size] = decodeAt(be);
    if (r == '\n' || isWordRune(r) != word) break;
    ++end;
    be += size;
  }
  return {start, end};
}

// ---- graphemes ----

int64_t graphemes::of(const buffer& buf, int64_t p) {
  int64_t base = buf.start(p);
  if (valid && para == p && version == buf.version) return base;
  int64_t from = buf.indexed ? rope::LineStart(buf.root, p) : buf.paras[static_cast<size_t>(p)].byte;
  std::string raw = buf.bytes(from, buf.next(p).second);
  runes.clear();
  base::utf8::ForEachRune(raw, [&](char32_t r, size_t, size_t) { runes.push_back(r); });
  b.Reset(runes);
  para = p;
  version = buf.version;
  valid = true;
  return base;
}

int64_t graphemes::next(const buffer& buf, int64_t pos) {
  if (pos >= buf.n) return buf.n;
  pos = std::max<int64_t>(pos, 0);
  int64_t base = of(buf, buf.para(pos));
  return base + b.NextGrapheme(pos - base);
}

int64_t graphemes::prev(const buffer& buf, int64_t pos) {
  if (pos < 1) return 0;
  pos = std::min(pos, buf.n);
  int64_t p = buf.para(pos);
  if (p > 0 && pos == buf.start(p)) --p;
  int64_t base = of(buf, p);
  return base + b.PrevGrapheme(pos - base);
}

// ---- heights ----

void heights::reset(const std::vector<paragraph>& paras) {
  size_t m = paras.size();
  if (4 * (m + 1) < measured.capacity()) {
    std::vector<double>().swap(measured);
    std::vector<int32_t>().swap(unknown);
  }
  measured.assign(m + 1, 0);
  unknown.assign(m + 1, 0);
  for (size_t i = 0; i < m; ++i) {
    if (paras[i].h > 0) {
      measured[i + 1] = paras[i].h;
    } else {
      unknown[i + 1] = 1;
    }
  }
  for (size_t j = 1; j <= m; ++j) {
    size_t k = j + (j & (~j + 1));
    if (k <= m) {
      measured[k] += measured[j];
      unknown[k] += unknown[j];
    }
  }
}

void heights::add(int64_t i, double dh, int32_t du) {
  size_t size = measured.size();
  for (size_t j = static_cast<size_t>(i) + 1; j < size && j > 0; j += j & (~j + 1)) {
    measured[j] += dh;
    unknown[j] += du;
  }
}

double heights::top(int64_t i) const {
  size_t j = static_cast<size_t>(std::clamp<int64_t>(i, 0, count()));
  double h = 0;
  int64_t u = 0;
  for (; j > 0; j -= j & (~j + 1)) {
    h += measured[j];
    u += unknown[j];
  }
  return h + static_cast<double>(u) * est;
}

std::pair<double, int64_t> heights::totals() const {
  double h = 0;
  int64_t u = 0;
  for (size_t j = static_cast<size_t>(count()); j > 0; j -= j & (~j + 1)) {
    h += measured[j];
    u += unknown[j];
  }
  return {h, u};
}

int64_t heights::at(double y) const {
  int64_t m = count();
  if (m <= 0) return 0;
  int64_t pos = 0;
  double total = 0;
  for (int64_t step = static_cast<int64_t>(std::bit_floor(static_cast<uint64_t>(m))); step > 0; step >>= 1) {
    if (pos + step > m) continue;
    size_t k = static_cast<size_t>(pos + step);
    double h = measured[k] + static_cast<double>(unknown[k]) * est;
    if (y >= total + h) {
      pos += step;
      total += h;
    }
  }
  return std::min(pos, m - 1);
}

}  // namespace kivo::ui
