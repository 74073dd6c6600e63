/*
 * Implements the reads of a snapshot and the writes of the shared document. Reads translate code
 * points, UTF-16 units and lines to byte positions in the rope and need no lock. Writes hold the
 * exclusive lock and end in store, which changes root and version together.
 */
#include "kivo/ui/text_buffer.h"

#include <algorithm>
#include <mutex>

#include "base/utf8.h"

namespace kivo::ui {

// ---- TextSnapshot ----

std::string TextSnapshot::String() const { return Slice(0, Len()); }

std::string TextSnapshot::Slice(int64_t a, int64_t b) const {
  int64_t n = Len();
  int64_t lo = std::clamp<int64_t>(std::min(a, b), 0, n);
  int64_t hi = std::clamp<int64_t>(std::max(a, b), 0, n);
  if (lo >= hi) return {};
  // The rope is cut by bytes, so both code point positions are converted first.
  return rope::Text(root).Slice(rope::ByteOfRune(root, lo), rope::ByteOfRune(root, hi));
}

int64_t TextSnapshot::UTF16Offset(int64_t pos) const {
  return rope::Prefix(root, rope::ByteOfRune(root, pos)).Units;
}

int64_t TextSnapshot::RuneOffset(int64_t u) const {
  return rope::RuneOfUnit(root, std::clamp<int64_t>(u, 0, UTF16Len()));
}

std::pair<std::string, UnitRange> TextSnapshot::TextForRange(UnitRange r) const {
  int64_t start = RuneOffset(std::min(r.Start, r.End));
  int64_t end = RuneOffset(std::max(r.Start, r.End));
  std::string text = Slice(start, end);
  if (!base::utf8::Valid(text)) text = base::utf8::ReplaceInvalid(text);
  // The covered range is measured on the rope, not on the repaired text.
  return {std::move(text), UnitRange{UTF16Offset(start), UTF16Offset(end)}};
}

std::pair<int64_t, int64_t> TextSnapshot::LineRange(int64_t k) const {
  int64_t lines = rope::Sum(root).Lines;
  k = std::clamp<int64_t>(k, 0, lines);
  int64_t start = rope::Prefix(root, rope::LineStart(root, k)).Runes;
  int64_t end = k < lines ? rope::Prefix(root, rope::LineStart(root, k + 1)).Runes - 1 : Len();
  return {start, end};
}

std::string TextSnapshot::Line(int64_t k) const {
  auto [a, b] = LineRange(k);
  return Slice(a, b);
}

int64_t TextSnapshot::LineAt(int64_t pos) const {
  return rope::Prefix(root, rope::ByteOfRune(root, pos)).Lines;
}

rope::WriteResult TextSnapshot::WriteTo(const rope::Writer& w) const { return rope::WriteTo(root, w); }

// ---- TextBuffer ----

TextBuffer::TextBuffer(std::string_view text) : root(rope::Build(text)) {}

TextSnapshot TextBuffer::Snapshot() const {
  std::shared_lock lock(mu);
  return TextSnapshot(root, version);
}

// Every call raises the version, even when the text is the same. The snapshot is taken under the
// caller's lock, so it shows exactly this write.
TextSnapshot TextBuffer::store(rope::NodePtr r) {
  root = std::move(r);
  ++version;
  return TextSnapshot(root, version);
}

TextSnapshot TextBuffer::Set(std::string_view text) {
  // The rope is built before the lock: it needs nothing of the document.
  rope::NodePtr r = rope::Build(text);
  std::unique_lock lock(mu);
  return store(std::move(r));
}

TextSnapshot TextBuffer::Replace(int64_t a, int64_t b, std::string_view text) {
  std::unique_lock lock(mu);
  // Unlike in Set, the new rope depends on the current root, so it is made under the lock;
  // otherwise another write in between would be lost.
  return store(rope::Replace(root, a, b, text));
}

TextSnapshot TextBuffer::ReplaceUTF16(UnitRange r, std::string_view text) {
  std::unique_lock lock(mu);
  int64_t units = rope::Sum(root).Units;
  // An end inside a pair goes back to the pair's start: units 0..2 of "x😀y" replace only the x.
  int64_t a = rope::RuneOfUnit(root, std::clamp<int64_t>(std::min(r.Start, r.End), 0, units));
  int64_t b = rope::RuneOfUnit(root, std::clamp<int64_t>(std::max(r.Start, r.End), 0, units));
  return store(rope::Replace(root, a, b, text));
}

TextSnapshot TextBuffer::Restore(const TextSnapshot& s) {
  std::unique_lock lock(mu);
  // Shares the old rope instead of copying text.
  return store(s.root);
}

TextBuffer::restored TextBuffer::compareRestore(const TextSnapshot& expected, rope::NodePtr newRoot) {
  std::unique_lock lock(mu);
  // Compares rope identity, not text. The version is needed too, because Restore can bring back an
  // old root. On refusal the caller gets the current root and version from the same locked moment.
  if (root != expected.root || version != expected.version) return {root, version, false};
  store(std::move(newRoot));
  return {root, version, true};
}

}  // namespace kivo::ui
