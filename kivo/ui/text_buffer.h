// A text document that lives outside any one field. Any task may read it: it takes an
// immutable TextSnapshot (a rope root and a version) under a read lock held only for the
// copy, and reads the snapshot at leisure without a lock, because ropes are never changed in
// place. A text area bound to the document edits it on the main thread and hands its new rope
// back with a compare-and-set on the snapshot it started from (compareRestore); when another
// writer got there first, the field reloads the document instead.
//
// Positions are code points; UTF-16 offsets count a code point above U+FFFF as two units;
// lines are separated by the line feed and line k starts after the k-th line feed.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "kivo/internal/platform/surface.h"
#include "kivo/internal/rope/rope.h"

namespace kivo::ui {

// A range of UTF-16 units, as the platform's input method counts them.
using UnitRange = platform::TextRange;

// One state of a document: the rope and the version it had. A plain value; copying it is
// cheap and it stays readable forever.
class TextSnapshot {
 public:
  TextSnapshot() = default;
  TextSnapshot(rope::NodePtr root, uint64_t version) : root(std::move(root)), version(version) {}

  // Code points (0 for an empty rope).
  int64_t Len() const { return rope::Sum(root).Runes; }
  int64_t ByteLen() const { return rope::Sum(root).Bytes; }
  int64_t UTF16Len() const { return rope::Sum(root).Units; }
  // Line feeds plus one.
  int64_t LineCount() const { return rope::Sum(root).Lines + 1; }
  uint64_t Version() const { return version; }

  std::string String() const;
  // The text between code points a and b, put in order and limited to 0..Len.
  std::string Slice(int64_t a, int64_t b) const;
  // UTF-16 units before code point pos (pos limited to 0..Len).
  int64_t UTF16Offset(int64_t pos) const;
  // The code point at UTF-16 offset u (limited to the text); inside a surrogate pair, that
  // pair's code point.
  int64_t RuneOffset(int64_t u) const;
  // The text of a UTF-16 range, widened to whole code points at its start and narrowed at
  // its end, with invalid bytes read as U+FFFD; and the range it really covers.
  std::pair<std::string, UnitRange> TextForRange(UnitRange r) const;
  // Code points of line k without its line feed; k limited to the lines there are.
  std::pair<int64_t, int64_t> LineRange(int64_t k) const;
  std::string Line(int64_t k) const;
  // The line holding code point pos: the line feeds before it.
  int64_t LineAt(int64_t pos) const;
  rope::WriteResult WriteTo(const rope::Writer& w) const;

  rope::NodePtr root;
  uint64_t version = 0;
};

// The shared document. The zero value is an empty document at version 0. Every change of
// the rope goes with version + 1, both under the write lock; no operation calls out while
// it holds the lock.
class TextBuffer {
 public:
  TextBuffer() = default;
  explicit TextBuffer(std::string_view text);
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  TextSnapshot Snapshot() const;

  int64_t Len() const { return Snapshot().Len(); }
  int64_t ByteLen() const { return Snapshot().ByteLen(); }
  int64_t UTF16Len() const { return Snapshot().UTF16Len(); }
  int64_t LineCount() const { return Snapshot().LineCount(); }
  uint64_t Version() const { return Snapshot().Version(); }
  std::string String() const { return Snapshot().String(); }
  std::string Slice(int64_t a, int64_t b) const { return Snapshot().Slice(a, b); }
  int64_t UTF16Offset(int64_t pos) const { return Snapshot().UTF16Offset(pos); }
  int64_t RuneOffset(int64_t u) const { return Snapshot().RuneOffset(u); }
  std::pair<std::string, UnitRange> TextForRange(UnitRange r) const { return Snapshot().TextForRange(r); }
  // Writes the current text; the writer runs outside the lock.
  rope::WriteResult WriteTo(const rope::Writer& w) const { return Snapshot().WriteTo(w); }

  // Writes; each returns the document's snapshot right after its own change.
  TextSnapshot Set(std::string_view text);
  // Code points a..b (in either order, limited to the text) replaced by text.
  TextSnapshot Replace(int64_t a, int64_t b, std::string_view text);
  // The same for a UTF-16 range, converted against the text it replaces.
  TextSnapshot ReplaceUTF16(UnitRange r, std::string_view text);
  // The text of an earlier snapshot made current again, as a new version.
  TextSnapshot Restore(const TextSnapshot& s);

  // When the document is still exactly `expected` (the same rope and the same version), it
  // takes newRoot at version + 1; the result is the document's root and version afterwards
  // and whether the change was made.
  struct restored {
    rope::NodePtr root;
    uint64_t version = 0;
    bool ok = false;
  };
  restored compareRestore(const TextSnapshot& expected, rope::NodePtr newRoot);

 private:
  TextSnapshot store(rope::NodePtr root);  // write lock held

  mutable std::shared_mutex mu;
  rope::NodePtr root;
  uint64_t version = 0;
};

}  // namespace kivo::ui
