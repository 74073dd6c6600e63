#include "kivo/internal/rope/rope.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace kivo::rope {

const base::Error ErrShortWrite = base::Error::Sentinel("short write");

namespace {

// Whether any of the bytes has its top bit set, eight at a time.
bool hasHighBit(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size(), i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) return true;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0x80) return true;
  }
  return false;
}

// Runes and astral runes of a string with non-ASCII bytes, in one walk.
void countNonASCII(std::string_view s, int64_t* runes, int64_t* astral) {
  int64_t r = 0, a = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      ++r;
      continue;
    }
    base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(i));
    ++r;
    if (d.rune >= 0x10000 && d.size == 4) ++a;
    i += static_cast<size_t>(d.size);
  }
  *runes = r;
  if (astral) *astral = a;
}

// The first rune boundary of s at or after pos (pos <= s.size()). Every byte that is not a
// continuation byte starts a rune, so the walk can start at the last such byte at most three
// bytes back; when there is none, pos itself is reached one invalid byte at a time.
size_t boundaryAtOrAfter(std::string_view s, size_t pos) {
  if (pos >= s.size()) return s.size();
  size_t lo = pos >= 3 ? pos - 3 : 0;
  size_t start = pos + 1;
  for (size_t i = pos + 1; i-- > lo;) {
    if (base::utf8::RuneStart(static_cast<unsigned char>(s[i]))) {
      start = i;
      break;
    }
  }
  if (start > pos) return pos;
  size_t i = start;
  while (i < pos) i += static_cast<size_t>(base::utf8::DecodeRune(s.substr(i)).size);
  return i;
}

NodePtr buildRange(const std::vector<NodePtr>& leaves, size_t lo, size_t hi) {
  if (lo == hi) return nullptr;
  if (hi - lo == 1) return leaves[lo];
  size_t mid = (lo + hi) / 2;
  return branch(buildRange(leaves, lo, mid), buildRange(leaves, mid, hi));
}

void chunks(const NodePtr& n, int64_t off, int64_t from, int64_t to, bool* stop,
            const std::function<bool(std::string_view)>& fn) {
  if (!n || *stop) return;
  if (off >= to || off + n->sum.Bytes <= from) return;
  if (n->left) {
    chunks(n->left, off, from, to, stop, fn);
    if (!*stop) chunks(n->right, off + n->left->sum.Bytes, from, to, stop, fn);
    return;
  }
  int64_t a = std::max<int64_t>(from - off, 0);
  int64_t b = std::min<int64_t>(static_cast<int64_t>(n->text.size()), to - off);
  if (!fn(std::string_view(n->text).substr(static_cast<size_t>(a), static_cast<size_t>(b - a)))) {
    *stop = true;
  }
}

}  // namespace

Summary add(const Summary& a, const Summary& b) {
  return Summary{a.Bytes + b.Bytes, a.Runes + b.Runes, a.Units + b.Units, a.Lines + b.Lines};
}

int64_t CountRunes(std::string_view s) {
  if (!hasHighBit(s)) return static_cast<int64_t>(s.size());
  int64_t r;
  countNonASCII(s, &r, nullptr);
  return r;
}

int64_t unitsForRunes(std::string_view s, int64_t runes) {
  if (runes == static_cast<int64_t>(s.size())) return runes;
  int64_t r, a;
  countNonASCII(s, &r, &a);
  return runes + a;
}

Summary Summarize(std::string_view s) {
  Summary m;
  m.Bytes = static_cast<int64_t>(s.size());
  // One pass eight bytes at a time: any top bit set, and the line feeds (a byte of w ^ 0x0A..
  // is zero exactly at a line feed; the expression below sets the top bit of every non-zero
  // byte, so the clear top bits count the zero bytes).
  const char* p = s.data();
  size_t n = s.size(), i = 0;
  uint64_t high = 0;
  int64_t lines = 0;
  constexpr uint64_t k7F = 0x7F7F7F7F7F7F7F7Full, k80 = 0x8080808080808080ull, kLF = 0x0A0A0A0A0A0A0A0Aull;
  while (i + 8 <= n) {
    // Per-byte counters, summed across the lanes before any of them can overflow.
    uint64_t acc = 0;
    for (int k = 0; k < 255 && i + 8 <= n; ++k, i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      high |= w;
      uint64_t x = w ^ kLF;
      uint64_t nonzero = ((x & k7F) + k7F) | x;
      acc += (~nonzero & k80) >> 7;
    }
    lines += static_cast<int64_t>((acc * 0x0101010101010101ull) >> 56);
  }
  for (; i < n; ++i) {
    high |= static_cast<unsigned char>(p[i]);
    lines += p[i] == '\n';
  }
  if (!(high & k80)) {
    m.Runes = m.Units = m.Bytes;
  } else {
    int64_t a;
    countNonASCII(s, &m.Runes, &a);
    m.Units = m.Runes + a;
  }
  m.Lines = lines;
  return m;
}

namespace {

// A leaf whose counts are already known.
NodePtr leafWith(std::string_view s, const Summary& sum) {
  if (s.empty()) return nullptr;
  auto n = std::make_shared<Node>();
  n->text.assign(s);
  n->sum = sum;
  return n;
}

Summary sub(const Summary& a, const Summary& b) {
  return Summary{a.Bytes - b.Bytes, a.Runes - b.Runes, a.Units - b.Units, a.Lines - b.Lines};
}

}  // namespace

NodePtr leaf(std::string_view s) {
  if (s.empty()) return nullptr;
  auto n = std::make_shared<Node>();
  n->text.assign(s);
  n->sum = Summarize(s);
  n->height = 1;
  return n;
}

NodePtr branch(NodePtr a, NodePtr b) {
  if (!b) return a;
  if (!a) return b;
  auto n = std::make_shared<Node>();
  n->sum = add(a->sum, b->sum);
  n->height = std::max(a->height, b->height) + 1;
  n->left = std::move(a);
  n->right = std::move(b);
  return n;
}

NodePtr balance(const NodePtr& n) {
  if (!n || !n->left) return n;
  int lh = height(n->left), rh = height(n->right);
  if (lh - rh > 1) {
    NodePtr L = n->left;
    if (height(L->left) < height(L->right)) {
      L = branch(branch(L->left, L->right->left), L->right->right);
    }
    return branch(L->left, branch(L->right, n->right));
  }
  if (rh - lh > 1) {
    NodePtr R = n->right;
    if (height(R->right) < height(R->left)) {
      R = branch(R->left->left, branch(R->left->right, R->right));
    }
    return branch(branch(n->left, R->left), R->right);
  }
  return n;
}

namespace {

// Joins two ropes whose seam is a rune boundary of the joined text, so that their counts add
// up. Split's joins are such: they put back together what a rope already held side by side.
NodePtr joinBoundary(const NodePtr& a, const NodePtr& b) {
  if (!a) return b;
  if (!b) return a;
  if (!a->left && !b->left && a->sum.Bytes + b->sum.Bytes <= kLeafBytes) {
    std::string s;
    s.reserve(static_cast<size_t>(a->sum.Bytes + b->sum.Bytes));
    s += a->text;
    s += b->text;
    return leafWith(s, add(a->sum, b->sum));
  }
  int ha = a->height, hb = b->height;
  if (ha > hb + 1) return balance(branch(a->left, joinBoundary(a->right, b)));
  if (hb > ha + 1) return balance(branch(joinBoundary(a, b->left), b->right));
  return branch(a, b);
}

// A rune of the joined text that a's last bytes begin and b's first bytes end (a sequence
// left open at the end of a that b completes): its bytes in a and in b; {0, 0} when the
// seam is a rune boundary of the joined text.
std::pair<int64_t, int64_t> straddling(const NodePtr& a, const NodePtr& b) {
  const int64_t la = a->sum.Bytes;
  const int64_t k = std::min<int64_t>(la, 3);
  const std::string w = Text(a).Slice(la - k, la) + Text(b).Slice(0, 3);
  // The last byte before the seam that starts a rune; the bytes after it are continuation
  // bytes, so it is where decoding reaches the seam from.
  for (int64_t q = k - 1; q >= 0; --q) {
    if (!base::utf8::RuneStart(static_cast<unsigned char>(w[static_cast<size_t>(q)]))) continue;
    base::utf8::Decoded d = base::utf8::DecodeRune(std::string_view(w).substr(static_cast<size_t>(q)));
    if (d.size > 1 && q + d.size > k) return {k - q, q + d.size - k};
    break;
  }
  return {0, 0};
}

}  // namespace

NodePtr Join(const NodePtr& a, const NodePtr& b) {
  if (!a) return b;
  if (!b) return a;
  // Every leaf ends where a rune of the whole text ends, so that the counts of the leaves add
  // up and a leaf reads alone as it reads in the text. A rune across the seam gets a leaf of
  // its own.
  if (!base::utf8::RuneStart(Text(b).ByteAt(0))) {
    if (auto [inA, inB] = straddling(a, b); inA > 0) {
      const std::string rune = Text(a).Slice(a->sum.Bytes - inA, a->sum.Bytes) + Text(b).Slice(0, inB);
      return joinBoundary(joinBoundary(Split(a, a->sum.Bytes - inA).first, leaf(rune)), Split(b, inB).second);
    }
  }
  return joinBoundary(a, b);
}

NodePtr Build(std::string_view s) {
  if (s.empty()) return nullptr;
  std::vector<NodePtr> leaves;
  leaves.reserve(s.size() / static_cast<size_t>(kLeafBytes) + 1);
  size_t pos = 0;
  while (pos < s.size()) {
    std::string_view rest = s.substr(pos);
    size_t end = boundaryAtOrAfter(rest, static_cast<size_t>(kLeafBytes));
    leaves.push_back(leaf(rest.substr(0, end)));
    pos += end;
  }
  return buildRange(leaves, 0, leaves.size());
}

std::pair<NodePtr, NodePtr> Split(const NodePtr& n, int64_t at) {
  if (!n) return {nullptr, nullptr};
  if (at <= 0) return {nullptr, n};
  if (at >= n->sum.Bytes) return {n, nullptr};
  if (n->left) {
    const NodePtr& L = n->left;
    if (at < L->sum.Bytes) {
      auto [x, y] = Split(L, at);
      return {x, joinBoundary(y, n->right)};
    }
    auto [x, y] = Split(n->right, at - L->sum.Bytes);
    return {joinBoundary(L, x), y};
  }
  // `at` is a rune boundary, so the rest's counts are the leaf's less the head's.
  std::string_view t = n->text;
  Summary head = Summarize(t.substr(0, static_cast<size_t>(at)));
  return {leafWith(t.substr(0, static_cast<size_t>(at)), head), leafWith(t.substr(static_cast<size_t>(at)), sub(n->sum, head))};
}

NodePtr ReplaceBytes(const NodePtr& n, int64_t from, int64_t to, std::string_view s) {
  int64_t total = Sum(n).Bytes;
  from = std::clamp<int64_t>(from, 0, total);
  auto [head, rest] = Split(n, from);
  to = std::clamp<int64_t>(to, 0, total);
  NodePtr tail = rest;
  if (to > from) tail = Split(rest, to - from).second;
  return Join(Join(head, Build(s)), tail);
}

NodePtr Replace(const NodePtr& n, int64_t from, int64_t to, std::string_view s) {
  int64_t R = Sum(n).Runes;
  int64_t lo = std::clamp<int64_t>(std::min(from, to), 0, R);
  int64_t hi = std::clamp<int64_t>(std::max(from, to), 0, R);
  return ReplaceBytes(n, ByteOfRune(n, lo), ByteOfRune(n, hi), s);
}

int64_t ByteOfRune(const NodePtr& root, int64_t r) {
  if (!root) return 0;
  r = std::clamp<int64_t>(r, 0, root->sum.Runes);
  int64_t total = 0;
  const Node* n = root.get();
  while (n->left) {
    const Node* L = n->left.get();
    if (r < L->sum.Runes) {
      n = L;
    } else {
      r -= L->sum.Runes;
      total += L->sum.Bytes;
      n = n->right.get();
    }
  }
  if (n->sum.Bytes == n->sum.Runes) return total + r;
  if (r >= n->sum.Runes) return total + n->sum.Bytes;
  std::string_view t = n->text;
  size_t i = 0;
  for (int64_t k = 0; k < r; ++k) {
    auto b = static_cast<unsigned char>(t[i]);
    i += b < 0x80 ? 1 : static_cast<size_t>(base::utf8::DecodeRune(t.substr(i)).size);
  }
  return total + static_cast<int64_t>(i);
}

int64_t RuneOfByte(const NodePtr& root, int64_t b) {
  if (!root) return 0;
  if (b >= root->sum.Bytes) return root->sum.Runes;
  b = std::max<int64_t>(b, 0);
  int64_t total = 0;
  const Node* n = root.get();
  while (n->left) {
    const Node* L = n->left.get();
    if (b < L->sum.Bytes) {
      n = L;
    } else {
      b -= L->sum.Bytes;
      total += L->sum.Runes;
      n = n->right.get();
    }
  }
  if (n->sum.Bytes == n->sum.Runes) return total + b;
  // Every leaf ends where a rune of the text ends, so its own decoding is the text's.
  std::string_view t = n->text;
  size_t i = 0;
  for (;; ++total) {
    size_t size = static_cast<size_t>(base::utf8::DecodeRune(t.substr(i)).size);
    if (i + size > static_cast<size_t>(b)) return total;
    i += size;
  }
}

int64_t RuneOfUnit(const NodePtr& root, int64_t u) {
  if (!root) return 0;
  int64_t total = 0;
  const Node* n = root.get();
  while (n->left) {
    const Node* L = n->left.get();
    if (u < L->sum.Units) {
      n = L;
    } else {
      u -= L->sum.Units;
      total += L->sum.Runes;
      n = n->right.get();
    }
  }
  if (n->sum.Runes == n->sum.Units) return total + std::min(n->sum.Runes, std::max<int64_t>(u, 0));
  std::string_view t = n->text;
  size_t i = 0;
  int64_t passed = 0;
  while (i < t.size()) {
    base::utf8::Decoded d = base::utf8::DecodeRune(t.substr(i));
    int64_t w = (d.size == 4) ? 2 : 1;
    if (w > u) break;
    u -= w;
    ++passed;
    i += static_cast<size_t>(d.size);
  }
  return total + passed;
}

Summary Prefix(const NodePtr& n, int64_t at) {
  if (!n || at <= 0) return Summary{};
  if (at >= n->sum.Bytes) return n->sum;
  if (n->left) {
    if (n->left->sum.Bytes >= at) return Prefix(n->left, at);
    return add(n->left->sum, Prefix(n->right, at - n->left->sum.Bytes));
  }
  return Summarize(std::string_view(n->text).substr(0, static_cast<size_t>(at)));
}

int64_t LineStart(const NodePtr& root, int64_t line) {
  if (line <= 0) return 0;
  if (line > Sum(root).Lines) return Sum(root).Bytes;
  int64_t total = 0;
  const Node* n = root.get();
  while (n->left) {
    const Node* L = n->left.get();
    if (L->sum.Lines < line) {
      line -= L->sum.Lines;
      total += L->sum.Bytes;
      n = n->right.get();
    } else {
      n = L;
    }
  }
  size_t pos = 0;
  for (int64_t k = 0; k < line; ++k) {
    pos = n->text.find('\n', k == 0 ? 0 : pos + 1);
  }
  return total + static_cast<int64_t>(pos) + 1;
}

void Read(const NodePtr& n, int64_t from, int64_t to, std::string& out) {
  if (!n || from >= to) return;
  if (n->left) {
    const NodePtr& L = n->left;
    if (from < L->sum.Bytes) Read(L, from, std::min(L->sum.Bytes, to), out);
    if (L->sum.Bytes < to) Read(n->right, std::max<int64_t>(from - L->sum.Bytes, 0), to - L->sum.Bytes, out);
    return;
  }
  int64_t len = static_cast<int64_t>(n->text.size());
  from = std::clamp<int64_t>(from, 0, len);
  to = std::clamp<int64_t>(to, 0, len);
  if (from < to) out.append(n->text, static_cast<size_t>(from), static_cast<size_t>(to - from));
}

void Chunks(const NodePtr& n, int64_t from, int64_t to,
            const std::function<bool(std::string_view)>& fn) {
  to = std::min(to, Sum(n).Bytes);
  from = std::max<int64_t>(from, 0);
  if (from >= to) return;
  bool stop = false;
  chunks(n, 0, from, to, &stop, fn);
}

WriteResult WriteTo(const NodePtr& n, const Writer& w) {
  WriteResult res;
  Chunks(n, 0, Sum(n).Bytes, [&](std::string_view p) {
    std::optional<base::Error> err;
    int64_t k = w(p, err);
    if (k > 0) res.N += k;
    if (err) {
      res.Err = std::move(err);
      return false;
    }
    if (k < static_cast<int64_t>(p.size())) {
      res.Err = ErrShortWrite;
      return false;
    }
    return true;
  });
  return res;
}

uint8_t Text::ByteAt(int64_t i) const {
  if (i < 0 || i >= Len()) return 0;
  const Node* m = n.get();
  while (m->left) {
    if (i < m->left->sum.Bytes) {
      m = m->left.get();
    } else {
      i -= m->left->sum.Bytes;
      m = m->right.get();
    }
  }
  return static_cast<uint8_t>(m->text[static_cast<size_t>(i)]);
}

std::string Text::Slice(int64_t from, int64_t to) const {
  int64_t len = Len();
  from = std::clamp<int64_t>(from, 0, len);
  to = std::clamp<int64_t>(to, 0, len);
  std::string out;
  if (from >= to) return out;
  out.reserve(static_cast<size_t>(to - from));
  Read(n, from, to, out);
  return out;
}

std::pair<char32_t, int> Text::RuneAt(int64_t i) const {
  if (i < 0 || i >= Len()) return {0, 0};
  uint8_t b = ByteAt(i);
  if (b < 0x80) return {b, 1};
  std::string s = Slice(i, i + 4);
  base::utf8::Decoded d = base::utf8::DecodeRune(s);
  return {d.rune, d.size};
}

}  // namespace kivo::rope
