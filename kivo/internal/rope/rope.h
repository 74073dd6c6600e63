// Rope text storage: a large UTF-8 text kept as an immutable, height-balanced tree whose
// leaves hold pieces of about 4 KiB. Every node caches the counts of its subtree (bytes,
// runes, UTF-16 units, line feeds), so that converting between byte offsets, rune indices,
// UTF-16 offsets and line numbers takes one walk from the root to a leaf. An edit builds new
// nodes along one path and shares everything else, so every root once returned stays a
// valid snapshot that any number of threads may read at once.
//
// The empty text is the absent node (nullptr); no leaf is ever empty. An invalid UTF-8 byte
// counts as one rune (U+FFFD) and one UTF-16 unit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace kivo::rope {

// The counts of one text.
struct Summary {
  int64_t Bytes = 0;
  int64_t Runes = 0;
  int64_t Units = 0;  // UTF-16 code units: Runes plus one per rune at or above U+10000
  int64_t Lines = 0;  // line feed bytes
  bool operator==(const Summary&) const = default;
};

struct Node;
using NodePtr = std::shared_ptr<const Node>;

// A rope node, never changed after it is made. A leaf has text and no children; an inner node
// has both children and no text.
struct Node {
  NodePtr left, right;
  std::string text;
  Summary sum;
  int height = 1;
};

// Leaves are cut at the first rune boundary at or after this many bytes, and two leaves are
// merged when together they hold at most this many.
inline constexpr int64_t kLeafBytes = 4096;

Summary add(const Summary& a, const Summary& b);
Summary Summarize(std::string_view s);
// The rune count of s (each invalid byte counting as one).
int64_t CountRunes(std::string_view s);
// The UTF-16 length of s, given its rune count (skips the walk for ASCII).
int64_t unitsForRunes(std::string_view s, int64_t runes);

inline Summary Sum(const NodePtr& n) { return n ? n->sum : Summary{}; }
inline int height(const NodePtr& n) { return n ? n->height : 0; }

NodePtr leaf(std::string_view s);
NodePtr branch(NodePtr a, NodePtr b);
NodePtr balance(const NodePtr& n);

NodePtr Build(std::string_view s);
NodePtr Join(const NodePtr& a, const NodePtr& b);
// The first `at` bytes and the rest; `at` must be a rune boundary.
std::pair<NodePtr, NodePtr> Split(const NodePtr& n, int64_t at);
// Bytes [from, to) replaced by s.
NodePtr ReplaceBytes(const NodePtr& n, int64_t from, int64_t to, std::string_view s);
// Runes [from, to) replaced by s; the indices may come in either order and are clamped.
NodePtr Replace(const NodePtr& n, int64_t from, int64_t to, std::string_view s);

// The byte offset of rune index r (clamped to the text).
int64_t ByteOfRune(const NodePtr& n, int64_t r);
// The rune index holding byte b (the rune that starts there or runs across it); the rune
// count at or past the end.
int64_t RuneOfByte(const NodePtr& n, int64_t b);
// The rune index holding UTF-16 offset u (inside a surrogate pair: the pair's rune).
int64_t RuneOfUnit(const NodePtr& n, int64_t u);
// The counts of the first `at` bytes.
Summary Prefix(const NodePtr& n, int64_t at);
// The byte offset where line `line` (from 0) begins.
int64_t LineStart(const NodePtr& n, int64_t line);

// Appends bytes [from, to) to out.
void Read(const NodePtr& n, int64_t from, int64_t to, std::string& out);
// Calls fn with the pieces of bytes [from, to) in order, as views into the leaves, until fn
// returns false.
void Chunks(const NodePtr& n, int64_t from, int64_t to,
            const std::function<bool(std::string_view)>& fn);

// A byte sink: takes p and returns how many bytes it wrote, setting err on failure.
using Writer = std::function<int64_t(std::string_view p, std::optional<base::Error>& err)>;

struct WriteResult {
  int64_t N = 0;
  std::optional<base::Error> Err;
};

// "short write": a writer took fewer bytes than given without reporting an error.
extern const base::Error ErrShortWrite;

// Writes the whole text, one write per leaf piece; stops at the first error.
WriteResult WriteTo(const NodePtr& n, const Writer& w);

// A read-only view of one root; the default view is the empty text.
class Text {
 public:
  Text() = default;
  explicit Text(NodePtr root) : n(std::move(root)) {}

  int64_t Len() const { return Sum(n).Bytes; }
  // The byte at i; 0 outside the text.
  uint8_t ByteAt(int64_t i) const;
  // A copy of bytes [from, to), both clamped; empty when from >= to.
  std::string Slice(int64_t from, int64_t to) const;
  // The rune starting at byte i and its encoded length; (0, 0) outside the text, (U+FFFD, 1)
  // for an invalid byte.
  std::pair<char32_t, int> RuneAt(int64_t i) const;

  NodePtr n;
};

}  // namespace kivo::rope
