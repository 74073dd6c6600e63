// Delta updates: a file that turns the installed application folder of one version into the
// folder of the next while carrying only what changed. New files travel as raw DEFLATE,
// changed files as binary patches against their old versions, unchanged files are copied.
//
// Layout: "kivo delta 1\n"; the index length as an unsigned LEB128 varint (ending within the
// first 23 bytes); the index (JSON, raw DEFLATE, at most 16 MiB decompressed); then the data
// blocks of the entries that have one, in entry order, with nothing after the last.
//
// A binary patch (bsdiff-style): the varints N, A, B (within the first 30 bytes), then a
// DEFLATE control stream of A bytes holding N triples (x: bytes to add, y: bytes to copy,
// z: zig-zag move of the old position), a DEFLATE diff stream of B bytes, and a DEFLATE extra
// stream filling the rest. Adding sums old and diff bytes modulo 256 (old bytes outside the
// old file count as zero); copying takes bytes from the extra stream.
//
// The delta is checked completely before anything is written; then every file is made inside
// confined folders and verified by size and SHA-256.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "kivo/internal/update/io.h"

namespace kivo::update {

// "damaged patch" and "too long": the failures that make a file wrong rather than the
// delta's reading fail.
extern const base::Error ErrDamagedPatch;
extern const base::Error ErrTooLong;

inline constexpr std::string_view kDeltaMagic = "kivo delta 1\n";
inline constexpr int64_t kMaxDeltaIndex = 16 << 20;

struct deltaEntry {
  std::string path;
  bool dir = false;
  std::string link;
  uint32_t mode = 0;
  int64_t size = 0;
  std::string sha256;
  std::string from;
  int64_t data = 0;

  static const base::json::Table<deltaEntry>& JSONFields();
};

struct deltaIndex {
  std::string from;
  std::string version;
  std::vector<deltaEntry> entries;

  static const base::json::Table<deltaIndex>& JSONFields();
};

// Builds `new_folder` (which must not exist) from `old_folder` with the delta of `size` bytes
// that must update `from` to `to`.
base::Status ApplyDelta(ReaderAt& delta, int64_t size, std::string_view from, std::string_view to,
                        std::string_view old_folder, std::string_view new_folder);

// Writes the `new_size` bytes the patch makes from the old file.
base::Status Patch(Writer& dst, int64_t new_size, ReaderAt& old_file, int64_t old_size, ReaderAt& patch,
                   int64_t patch_size);

// Reads consecutive unsigned LEB128 varints from `bytes` into the targets; the bytes used, or
// -1 when one runs past the end, is longer than 10 bytes or overflows 64 bits.
int uvarints(std::string_view bytes, std::initializer_list<uint64_t*> targets);

// Lets at most `n` more bytes through to `w`; a longer write writes nothing and fails with
// "too long".
class limitWriter : public Writer {
 public:
  limitWriter(Writer& w, int64_t n) : w_(w), n_(n) {}
  base::Status Write(std::string_view data) override;
  int64_t left() const { return n_; }

 private:
  Writer& w_;
  int64_t n_;
};

}  // namespace kivo::update
